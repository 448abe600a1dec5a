// Private: the four members every interface of the library declares, defined in
// one place. Construction, copies and destruction of an interface do nothing: a
// copy of a sink or an observer is registered nowhere.
#ifndef KEST_FWK_SRC_INTERFACE_MEMBERS_H
#define KEST_FWK_SRC_INTERFACE_MEMBERS_H

#define KEST_FWK_DEFINE_INTERFACE_MEMBERS(Interface)                                                                   \
    Interface::Interface() {}                                                                                          \
    Interface::Interface(const Interface&) {}                                                                          \
    Interface& Interface::operator=(const Interface&) { return *this; }                                                \
    Interface::~Interface() {}

#endif  // KEST_FWK_SRC_INTERFACE_MEMBERS_H
