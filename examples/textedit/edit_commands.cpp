/*
 * Carries out, undoes and merges the edits on a Document. Each method reads its inputs from the
 * named parameters through number() and text(), checks them against the document, and only then
 * changes it. DoAction of a delete or a replace stores "removed", which UndoAction later puts
 * back, so an undo relies on an earlier successful do. Merging rewrites parameters alone and
 * leaves the document as it is.
 */
#include "edit_commands.h"

#include "edit_params.h"

#include <memory>

namespace textedit {

using kest::fwk::ICommand;
using kest::fwk::MergeResult;

size_t EditCommand::GetCost() { return text("text").size() + text("removed").size(); }

// A missing name or a parameter of another type gives 0 without an error, so the names used here
// must match those given to AddParam exactly.
size_t EditCommand::number(const char* name) {
    const NumberParam* param = dynamic_cast<const NumberParam*>(GetParam(name));
    return param ? param->value() : 0;
}

std::string EditCommand::text(const char* name) {
    const TextParam* param = dynamic_cast<const TextParam*>(GetParam(name));
    return param ? param->value() : std::string();
}

InsertText::InsertText(Document& document, size_t position, const std::string& text) : EditCommand("insert", document) {
    AddParam("position", new NumberParam(position));
    AddParam("text", new TextParam(text));
}

bool InsertText::DoAction() {
    const size_t position = number("position");
    if (!document().isPosition(position)) return false;
    document().insert(position, text("text"));
    return true;
}

bool InsertText::UndoAction() {
    const size_t position = number("position");
    const std::string inserted = text("text");
    // The text must still be there byte for byte; the erase would otherwise take out other bytes.
    if (!document().holdsAt(position, inserted)) return false;
    document().erase(position, inserted.size());
    return true;
}

MergeResult InsertText::MergeWith(ICommand* next) {
    const size_t position = number("position");
    const std::string inserted = text("text");
    if (InsertText* typed = dynamic_cast<InsertText*>(next)) {
        // The next insert must start where this one ends: "ab" at 3 takes in "c" at 5 and becomes
        // "abc" at 3, while an insert at 4 is refused.
        if (typed->number("position") != position + inserted.size()) return MergeResult::kRefused;
        AddParam("text", new TextParam(inserted + typed->text("text")));
        return MergeResult::kMerged;
    }
    DeleteRange* deleted = dynamic_cast<DeleteRange*>(next);
    // Only position and length are compared; a delete of part of the insert is refused, not
    // merged.
    if (deleted && deleted->number("position") == position && deleted->number("length") == inserted.size()) {
        return MergeResult::kAnnulled;
    }
    return MergeResult::kRefused;
}

DeleteRange::DeleteRange(Document& document, size_t position, size_t length) : EditCommand("delete", document) {
    AddParam("position", new NumberParam(position));
    AddParam("length", new NumberParam(length));
}

bool DeleteRange::DoAction() {
    const size_t position = number("position");
    const size_t length = number("length");
    if (!document().isRange(position, length)) return false;
    // The parameter first: if it cannot be made, the text is still unchanged.
    AddParam("removed", new TextParam(document().text().substr(position, length)));
    // "removed" is a copy, so it outlives the erased bytes.
    document().erase(position, length);
    return true;
}

bool DeleteRange::UndoAction() {
    const size_t position = number("position");
    if (!document().isPosition(position)) return false;
    document().insert(position, text("removed"));
    return true;
}

MergeResult DeleteRange::MergeWith(ICommand* next) {
    DeleteRange* before = dynamic_cast<DeleteRange*>(next);
    if (!before) return MergeResult::kRefused;
    const size_t length = before->number("length");
    // The next delete must end where this one starts. After "f" is deleted at 5, a delete of "e"
    // at 4 fits, as 4 + 1 = 5; the result is "ef", length 2, position 4. The next delete's bytes
    // stood first in the text, so they go first in "removed".
    if (before->number("position") + length != number("position")) return MergeResult::kRefused;
    // Made before anything changes: if memory runs out, this delete is as it was.
    std::unique_ptr<TextParam> removed(new TextParam(before->text("removed") + text("removed")));
    std::unique_ptr<NumberParam> merged(new NumberParam(length + number("length")));
    std::unique_ptr<NumberParam> position(new NumberParam(before->number("position")));
    AddParam("removed", removed.release());  // replacing a stored value allocates nothing
    AddParam("length", merged.release());
    AddParam("position", position.release());
    return MergeResult::kMerged;
}

ReplaceText::ReplaceText(Document& document, size_t position, size_t length, const std::string& text)
    : EditCommand("replace", document) {
    AddParam("position", new NumberParam(position));
    AddParam("length", new NumberParam(length));
    AddParam("text", new TextParam(text));
}

bool ReplaceText::DoAction() {
    const size_t position = number("position");
    const size_t length = number("length");
    if (!document().isRange(position, length)) return false;
    AddParam("removed", new TextParam(document().text().substr(position, length)));
    // One replace rather than an erase and an insert, so a failure cannot leave the range erased
    // but not refilled.
    document().replace(position, length, text("text"));
    return true;
}

bool ReplaceText::UndoAction() {
    const size_t position = number("position");
    const std::string inserted = text("text");
    if (!document().holdsAt(position, inserted)) return false;
    // The range to take out is now as long as the new text, not "length": after 3 bytes became 5,
    // undo replaces 5 bytes by the old 3.
    document().replace(position, inserted.size(), text("removed"));
    return true;
}

}  // namespace textedit
