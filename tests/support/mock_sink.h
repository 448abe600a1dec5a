// A GoogleMock sink, for checking which notifications a manager sends and in what order.
#ifndef BASECOMMAND_TESTS_SUPPORT_MOCK_SINK_H
#define BASECOMMAND_TESTS_SUPPORT_MOCK_SINK_H

#include <kest/fwk/command_manager.h>

#include <gmock/gmock.h>

namespace probe {

class MockSink : public kest::fwk::ICommandManagerSink {
public:
    MOCK_METHOD(void, OnOpenComplex, (kest::fwk::CBaseCommand * complex, size_t depth), (override));
    MOCK_METHOD(void, OnCloseComplex, (kest::fwk::CBaseCommand * complex, size_t depth), (override));
    MOCK_METHOD(void, OnAddCommand, (kest::fwk::ICommand * command, kest::fwk::CBaseCommand* topComplex, size_t depth),
                (override));
};

}  // namespace probe

#endif  // BASECOMMAND_TESTS_SUPPORT_MOCK_SINK_H
