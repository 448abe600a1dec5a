/*
 * Holds the built-in tour as one script text. When the program gets no argument, main.cpp moves to
 * a new directory and feeds this text to runSession() in script mode. The commands form a single
 * session, so later lines rest on the state that earlier ones leave: the 7 in "delete 7 6" is the
 * length of the Goodbye put in just before, and "branch 1" needs the edits undone above it.
 * Changing or moving one line can alter what the following ones do.
 */
#include "session.h"

namespace textedit {

// Returns a string literal, so the caller must not free it. In the raw literal \n stays a
// backslash and an n, and is decoded only when the script's quoted argument is read. The text must
// not contain a closing parenthesis directly followed by a double quote, which would end the
// literal. letter.txt is a relative name, so the working directory has to be chosen before the
// text is run.
const char* sampleSession() {
    return R"(# A tour of textedit. Every edit is a command; the journal lines show what the
# history manager reports, and the text is printed after each change.
help
insert 0 Hello world
# An insert that goes on where the last one ended joins its undo step, as typing does.
insert $ "!\n"
replace 0 5 Goodbye
delete 7 6
undo
undo
redo
show
# save marks the text as saved (alone it writes no file). The status lines tell
# when the text leaves the saved point and when it comes back to it.
save
insert $ "P.S.\n"
# undo and redo take a count. One undo of two steps passes the saved point and
# ends modified: the status is told once, for the whole step, so it says nothing.
undo 2
redo
redo 3
undo
# A group collects its edits into one entry of the history. Groups nest.
begin Sign the letter
insert $ "-- \n"
begin Name
insert $ Ada
insert $ "\n"
end
end
show
# One undo takes back the whole group, one redo does it all again.
undo
redo
# A group that ends without edits leaves no trace in the history.
begin Nothing
end
# cancel undoes the edits of the innermost group and drops it: no trace either.
begin Draft
insert $ "PS: draft\n"
cancel
# A new edit after an undo starts a new branch; the undone group stays on the old one.
undo
insert 0 "Dear all,\n"
show
# The depth bounds the history: only the newest entries can be undone.
depth 2
insert $ "P.S. see you\n"
show
depth -1
# The budget bounds the bytes the history keeps (here at least one step stays).
budget 20
insert 0 "To everyone:\n"
show
budget 0
clear
show
# Clearing the history keeps the text modified, until the next save.
save
# Buffers: each has its own text, history and saved point; the prompt names the current one.
buffer notes
insert 0 "see you at noon"
buffers
# replace-all changes every buffer as one linked action: one entry in each.
replace-all you them
# An undo in any of them takes it back in all of them...
undo
redo
# Another buffer's newer edits come first: undo them there, then the action.
buffer main
insert 0 "Hi. "
undo
undo
buffers
# save FILE writes the text to FILE (and the history next to it, in FILE.history);
# open FILE reads it back as the saved text, with the history saved with it.
insert $ "Bye.\n"
save letter.txt
open letter.txt
# open refuses to drop unsaved changes; open! drops them.
insert $ "draft"
open! letter.txt
show
# An edit after an undo keeps what was undone as a branch: list the ways on from
# here, make one the redo path and redo it.
insert 0 "Re: "
undo
insert $ "PS\n"
undo
branches
branch 1
redo
# earlier and later go through the states in the order they were made.
earlier 2
later
# With branching off, an edit after an undo drops what could have been redone.
branching off
# quit refuses too while a buffer has unsaved changes (notes has); quit! leaves anyway.
quit!
)";
}

}  // namespace textedit
