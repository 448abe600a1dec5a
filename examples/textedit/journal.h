// A sink that prints what the manager reports, one line per event.
#ifndef TEXTEDIT_JOURNAL_H
#define TEXTEDIT_JOURNAL_H

#include <kest/fwk/command.h>
#include <kest/fwk/command_manager.h>

#include <cstddef>
#include <ostream>

namespace textedit {

/// Writes "opened", "closing" and "recorded" lines, with the depth the manager
/// reports, to a stream. The stream and the translator must outlive the journal.
class Journal : public kest::fwk::ICommandManagerSink {
public:
    Journal(std::ostream& out, const kest::fwk::ICommandParamTranslator& translator)
        : m_out(out), m_translator(translator) {}

    void OnOpenComplex(kest::fwk::CBaseCommand* complex, size_t depth) override;
    void OnCloseComplex(kest::fwk::CBaseCommand* complex, size_t depth) override;
    void OnAddCommand(kest::fwk::ICommand* command, kest::fwk::CBaseCommand* topComplex, size_t depth) override;

private:
    std::ostream& m_out;
    const kest::fwk::ICommandParamTranslator& m_translator;
};

}  // namespace textedit

#endif  // TEXTEDIT_JOURNAL_H
