// The text that the editor changes. It knows nothing of commands: the edit
// commands are the only code that changes it, so every change can be undone.
#ifndef TEXTEDIT_DOCUMENT_H
#define TEXTEDIT_DOCUMENT_H

#include <cstddef>
#include <string>

namespace textedit {

/// A text of bytes, changed by inserting and erasing at byte positions.
class Document {
public:
    const std::string& text() const { return m_text; }
    size_t size() const { return m_text.size(); }

    /// True when `position` is a place where text can be inserted (0 to size()).
    bool isPosition(size_t position) const { return position <= m_text.size(); }
    /// True when the `length` bytes starting at `position` all lie in the text.
    bool isRange(size_t position, size_t length) const {
        return position <= m_text.size() && length <= m_text.size() - position;
    }
    /// True when the text holds `piece` at `position`.
    bool holdsAt(size_t position, const std::string& piece) const {
        return isRange(position, piece.size()) && m_text.compare(position, piece.size(), piece) == 0;
    }

    /// Inserts `piece` before the byte at `position`; isPosition(position) must hold.
    void insert(size_t position, const std::string& piece) { m_text.insert(position, piece); }
    /// Erases the range; isRange(position, length) must hold.
    void erase(size_t position, size_t length) { m_text.erase(position, length); }
    /// Replaces the range by `piece` in one step; isRange(position, length) must hold.
    /// If memory runs out, the text is unchanged.
    void replace(size_t position, size_t length, const std::string& piece) { m_text.replace(position, length, piece); }

private:
    std::string m_text;
};

}  // namespace textedit

#endif  // TEXTEDIT_DOCUMENT_H
