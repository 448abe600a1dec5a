// Whether the text differs from the one last saved, as the history tells it.
#ifndef TEXTEDIT_SAVE_STATE_H
#define TEXTEDIT_SAVE_STATE_H

#include <kest/fwk/history.h>

namespace textedit {

/// A history observer that follows the saved point. It starts as unmodified:
/// register it on a history that is at its saved point.
class SaveState : public kest::fwk::IHistoryObserver {
public:
    SaveState() : m_modified(false), m_flipped(false) {}

    /// Whether the text differs from the one last saved.
    bool modified() const { return m_modified; }
    /// Whether modified() changed since the last call.
    bool takeFlip();

    /// Nothing to do: only the saved point matters here.
    void OnHistoryChanged(kest::fwk::CHistoryUndoManager* manager, const kest::fwk::HistoryStatus& status) override;
    void OnCleanChanged(kest::fwk::CHistoryUndoManager* manager, bool isClean) override;

private:
    bool m_modified;
    bool m_flipped;
};

}  // namespace textedit

#endif  // TEXTEDIT_SAVE_STATE_H
