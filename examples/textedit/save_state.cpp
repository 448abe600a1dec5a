#include "save_state.h"

namespace textedit {

bool SaveState::takeFlip() {
    const bool flipped = m_flipped;
    m_flipped = false;
    return flipped;
}

void SaveState::OnHistoryChanged(kest::fwk::CHistoryUndoManager*, const kest::fwk::HistoryStatus&) {}

void SaveState::OnCleanChanged(kest::fwk::CHistoryUndoManager*, bool isClean) {
    // The history tells a flip once per operation, so two in a row cancel out.
    m_flipped = !m_flipped;
    m_modified = !isClean;
}

}  // namespace textedit
