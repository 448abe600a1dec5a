#include "session.h"

namespace textedit {

const char* sampleSession() {
    return R"(# A tour of textedit. Every edit is a command; the journal lines show what the
# history manager reports, and the text is printed after each change.
help
insert 0 Hello world
insert $ "!\n"
replace 0 5 Goodbye
delete 7 6
undo
undo
redo
show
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
# A new edit after an undo drops what could have been redone.
undo
insert 0 "Dear all,\n"
show
# The depth bounds the history: only the newest entries can be undone.
depth 2
insert $ "P.S. see you\n"
show
depth -1
clear
show
quit
)";
}

}  // namespace textedit
