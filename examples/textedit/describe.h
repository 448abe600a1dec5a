// How the editor names a command for people: the journal and the history both
// print commands this way.
#ifndef TEXTEDIT_DESCRIBE_H
#define TEXTEDIT_DESCRIBE_H

#include <kest/fwk/command.h>

#include <cstddef>
#include <string>
#include <vector>

namespace textedit {

/// How much of a long text a report shows.
enum class Length {
    Short,  ///< the start of a text of more than kShortTextBytes bytes, and its size
    Full
};
constexpr size_t kShortTextBytes = 64;

/// The readable form of `text`; a Short one of a long text reads `"Its start"... (5000 bytes)`.
std::string readableText(const std::string& text, const kest::fwk::ICommandParamTranslator& translator,
                         Length length = Length::Short);
/// `text` as it stands, or, when longer than `limit` bytes, its start (cut as readableText
/// cuts) and its size.
std::string shortened(const std::string& text, size_t limit);

/// `insert position=3 text="abc"`: the name, then every parameter in name order in its
/// readable form, its texts as `length` asks. A group reads `group 'NAME'`.
std::string describe(kest::fwk::ICommand& command, const kest::fwk::ICommandParamTranslator& translator,
                     Length length = Length::Short);

/// `1 entry`, `2 entries`.
std::string counted(size_t count, const char* one, const char* many);

/// `buffer 'main'`, `buffers 'main' and 'notes'`, `buffers 'a', 'b' and 'c'`.
std::string bufferNames(const std::vector<std::string>& names);

/// True for the editor's groups: plain base commands that hold other commands.
bool isGroup(kest::fwk::ICommand& command);

}  // namespace textedit

#endif  // TEXTEDIT_DESCRIBE_H
