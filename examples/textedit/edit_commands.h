// The three edits of the editor, as commands of the library. Each keeps what it
// needs in named parameters: "position" and "text", "length" for the range it
// takes out, and "removed" for the text it took out, filled in when it is done,
// so that it can be put back. Inserts and deletes merge as typing and backspace do,
// and every edit reports its cost: the bytes it keeps.
#ifndef TEXTEDIT_EDIT_COMMANDS_H
#define TEXTEDIT_EDIT_COMMANDS_H

#include "document.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/history.h>

#include <cstddef>
#include <string>

namespace textedit {

/// What the three edits share: the document they change and typed access to their
/// parameters. DoAction and UndoAction refuse (return false, change nothing) when the
/// document does not hold what the edit expects, so a fault never corrupts the text.
class EditCommand : public kest::fwk::CBaseCommand, public kest::fwk::ICostReport {
public:
    /// The bytes of "text" and "removed".
    size_t GetCost() override;

    /// The value of a NumberParam stored under `name`; 0 when there is none.
    size_t number(const char* name);
    /// The value of a TextParam stored under `name`; empty when there is none.
    std::string text(const char* name);

protected:
    EditCommand(const char* name, Document& document) : CBaseCommand(name), m_document(document) {}

    Document& document() { return m_document; }

private:
    Document& m_document;
};

/// Inserts "text" at "position". Takes in an insert that continues right where this
/// one ends; a delete of exactly this text annuls it.
class InsertText : public EditCommand, public kest::fwk::IMergeableCommand {
public:
    InsertText(Document& document, size_t position, const std::string& text);
    bool DoAction() override;
    bool UndoAction() override;
    kest::fwk::MergeResult MergeWith(kest::fwk::ICommand* next) override;
};

/// Takes out "length" bytes at "position", keeping them as "removed". Takes in a
/// delete of the bytes just before it (backspace).
class DeleteRange : public EditCommand, public kest::fwk::IMergeableCommand {
public:
    DeleteRange(Document& document, size_t position, size_t length);
    bool DoAction() override;
    bool UndoAction() override;
    kest::fwk::MergeResult MergeWith(kest::fwk::ICommand* next) override;
};

/// Replaces "length" bytes at "position" by "text", keeping the old bytes as "removed".
class ReplaceText : public EditCommand {
public:
    ReplaceText(Document& document, size_t position, size_t length, const std::string& text);
    bool DoAction() override;
    bool UndoAction() override;
};

}  // namespace textedit

#endif  // TEXTEDIT_EDIT_COMMANDS_H
