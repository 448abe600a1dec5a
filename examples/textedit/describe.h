// How the editor names a command for people: the journal and the history both
// print commands this way.
#ifndef TEXTEDIT_DESCRIBE_H
#define TEXTEDIT_DESCRIBE_H

#include <kest/fwk/command.h>

#include <string>
#include <vector>

namespace textedit {

/// `insert position=3 text="abc"`: the name, then every parameter in name order in its
/// readable form. A group reads `group 'NAME'`.
std::string describe(kest::fwk::ICommand& command, const kest::fwk::ICommandParamTranslator& translator);

/// `buffer 'main'`, `buffers 'main' and 'notes'`, `buffers 'a', 'b' and 'c'`.
std::string bufferNames(const std::vector<std::string>& names);

/// True for the editor's groups: plain base commands that hold other commands.
bool isGroup(kest::fwk::ICommand& command);

}  // namespace textedit

#endif  // TEXTEDIT_DESCRIBE_H
