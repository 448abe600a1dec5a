/*
 * Turns command events into indented lines of text, each command worded by describe() with the
 * stored translator. Nothing is remembered between calls, so nesting shows only as the depth
 * passed in.
 */
#include "journal.h"

#include "describe.h"

#include <kest/fwk/base_command.h>

namespace textedit {

void Journal::OnOpenComplex(kest::fwk::CBaseCommand* complex, size_t depth) {
    m_out << "  journal: opened " << describe(*complex, m_translator) << " at depth " << depth << "\n";
}

void Journal::OnCloseComplex(kest::fwk::CBaseCommand* complex, size_t depth) {
    m_out << "  journal: closing " << describe(*complex, m_translator) << " at depth " << depth
          << (complex->IsEmpty() ? " (empty: it leaves no trace)" : "") << "\n";
}

void Journal::OnAddCommand(kest::fwk::ICommand* command, kest::fwk::CBaseCommand* topComplex, size_t depth) {
    m_out << "  journal: recorded " << describe(*command, m_translator);
    // With a null topComplex the line goes straight on to the depth.
    if (topComplex) {
        m_out << " into " << describe(*topComplex, m_translator);
    }
    m_out << " at depth " << depth << "\n";
}

}  // namespace textedit
