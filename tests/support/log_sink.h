// A sink that writes what a manager tells it into probe::log(), so that a test sees
// notifications and reference events in one sequence.
//
//   LogSink sink;
//   manager.RegisterSink(&sink);
//   manager.CreateComplex("G", nullptr);
//   manager.ExecuteCommand(a, true);
//   manager.CloseComplex();
//   EXPECT_THAT(log().take(), ElementsAre("open:G@0", "A.do", "A+2", "add:A>G@1", "close:G@1", "A-1"));
#ifndef BASECOMMAND_TESTS_SUPPORT_LOG_SINK_H
#define BASECOMMAND_TESTS_SUPPORT_LOG_SINK_H

#include "support/probe.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/command_manager.h>

#include <string>
#include <utility>

namespace probe {

/// Logs "open:G@0", "close:G@1" and "add:A>G@1" ("add:A>-@0" when no complex command
/// is open), each prefixed by the sink's tag.
class LogSink : public kest::fwk::ICommandManagerSink {
public:
    explicit LogSink(std::string tag = std::string()) : m_tag(std::move(tag)) {}

    void OnOpenComplex(kest::fwk::CBaseCommand* complex, size_t depth) override {
        log().record(m_tag + "open:" + complex->GetName() + "@" + std::to_string(depth));
    }
    void OnCloseComplex(kest::fwk::CBaseCommand* complex, size_t depth) override {
        log().record(m_tag + "close:" + complex->GetName() + "@" + std::to_string(depth));
    }
    void OnAddCommand(kest::fwk::ICommand* command, kest::fwk::CBaseCommand* topComplex, size_t depth) override {
        log().record(m_tag + "add:" + command->GetName() + ">" + (topComplex ? topComplex->GetName() : "-") + "@" +
                     std::to_string(depth));
    }

private:
    std::string m_tag;
};

}  // namespace probe

#endif  // BASECOMMAND_TESTS_SUPPORT_LOG_SINK_H
