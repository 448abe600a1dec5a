// The command contract: the interfaces every command and parameter implements,
// and the owning handle a host keeps commands in.
//
// A command is shared by an intrusive reference count. Whoever stores a command
// pointer owns one reference for it and gives it back with Release():
//
//   RefCountedAutoPtr<ICommand> cmd(new MyCommand("Move"));  // adopts the creation reference
//   manager.ExecuteCommand(cmd, true);                       // the manager takes its own where it stores it
//   RefCountedAutoPtr<ICommand> keep;
//   keep = cmd;                                              // a second owner, with a reference of its own
//   // both handles release at the end of the scope; the last Release destroys the command
//
// Parameters are host objects created with `new`; a command that stores one owns it.
#ifndef KEST_FWK_COMMAND_H
#define KEST_FWK_COMMAND_H

#include <kest/fwk/export.h>

#include <string>
#include <vector>

namespace kest {
namespace fwk {

struct ICommandParamTranslator;

/// One parameter value. The host derives its parameter classes from it and hands
/// objects created with `new` to ICommand::AddParam, which may take ownership.
/// The library never calls the value operations; it only deletes stored objects.
struct KEST_FWK_EXPORT ICommandParam {
    /// The interface carries no state: construction, copying and assignment copy nothing.
    ICommandParam();
    ICommandParam(const ICommandParam&);
    ICommandParam& operator=(const ICommandParam&);
    /// A command deletes the parameters it stores through this destructor.
    virtual ~ICommandParam();

    /// A text naming the kind of value (for instance "position"); owned by the parameter.
    virtual const char* GetTypeName() const = 0;
    /// A new, independent copy created with `new`; the caller owns it.
    virtual ICommandParam* Clone() const = 0;
    /// True when the parameter holds further values (see GetCount and GetAt). Default: false.
    virtual bool IsContainer() const;
    /// Appends the readable form of the value to `out`. The translator may be null.
    /// Default: does nothing; `out` is left exactly as passed.
    virtual void GetParamInReadableForm(const ICommandParamTranslator* translator, std::vector<std::string>& out);
    /// The number of values held: the elements of a container, 1 for a plain value.
    virtual size_t GetCount() const = 0;
    /// Sets the value from its readable form. The translator may be null.
    /// Default: does nothing.
    virtual void SetParamFromReadableForm(const ICommandParamTranslator* translator,
                                          const std::vector<std::string>& in);
    /// The element at `index` of a container, lent, or null (plain values, bad index).
    virtual ICommandParam* GetAt(size_t index) = 0;
};

/// Turns stored values into texts meant for people and back, for the readable
/// forms of ICommandParam. Owned by whoever passes it; the library never calls it.
struct KEST_FWK_EXPORT ICommandParamTranslator {
    /// The interface carries no state: construction, copying and assignment copy nothing.
    ICommandParamTranslator();
    ICommandParamTranslator(const ICommandParamTranslator&);
    ICommandParamTranslator& operator=(const ICommandParamTranslator&);
    /// Empty; the library never deletes a translator.
    virtual ~ICommandParamTranslator();

    /// The readable form of a stored value.
    virtual std::string ToReadable(const std::string& value) const = 0;
    /// The stored value of a readable form.
    virtual std::string FromReadable(const std::string& readable) const = 0;
};

/// Walks the parameters of one command in ascending byte order of their names.
/// Owned by the caller of ICommand::GetAllParams, who deletes it. It holds no
/// reference on the command: delete it before the command is destroyed.
struct KEST_FWK_EXPORT IParamIterator {
    /// The interface carries no state: construction, copying and assignment copy nothing.
    IParamIterator();
    IParamIterator(const IParamIterator&);
    IParamIterator& operator=(const IParamIterator&);
    /// Frees the iterator only; the command and its parameters are untouched.
    virtual ~IParamIterator();

    /// Stands on the parameter with the lowest name again (done at once when there is none).
    virtual void Reset() = 0;
    /// True once the iterator stands past the last parameter.
    virtual bool IsEnd() = 0;
    /// Copies the current name into `name` and the stored pointer (lent, may be null)
    /// into `param`. Only while IsEnd() is false.
    virtual void GetCurrent(std::string& name, ICommandParam*& param) = 0;
    /// Moves to the next greater name; a done iterator stays done.
    virtual void Next() = 0;
};

// operator== and Equals return `const bool`: hosts compile against that declaration.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"
#endif

/// The interface of every command: shared by an intrusive reference count, named,
/// done and undone, optionally carrying named parameters.
///
/// The managers call only AddRef, Release, DoAction and UndoAction; everything
/// else is for the host and derived classes.
struct KEST_FWK_EXPORT ICommand {
    /// The interface carries no state: construction, copying and assignment copy nothing.
    ICommand();
    ICommand(const ICommand&);
    ICommand& operator=(const ICommand&);

    /// Adds one reference; returns the count after the increment.
    virtual int AddRef() = 0;
    /// Drops one reference and destroys the command with the last one; returns the
    /// count after the decrement, 0 when the command is gone. The caller that gave
    /// up its last reference must not touch the command again.
    virtual int Release() = 0;
    /// Empty. A command is destroyed by its own last Release, not by its holders.
    virtual ~ICommand();

    /// A text identifying the kind of command, owned by the command, or null (the default).
    virtual const char* GetCommandIdentifier() const;
    /// The name, zero-terminated, owned by the command.
    virtual const char* GetName() const = 0;
    /// Replaces the name by a copy of `name`.
    virtual void SetName(const char* name) = 0;
    /// Performs the command; true on success.
    virtual bool DoAction() = 0;
    /// Reverses DoAction; true on success.
    virtual bool UndoAction() = 0;
    /// Whether the command could be collapsed with another. Default: false.
    virtual bool CanCollapse();
    /// Stores `param` under `name`. Default: stores nothing, deletes nothing, so the
    /// parameter stays the caller's.
    virtual void AddParam(const char* name, ICommandParam* param);
    /// The parameter stored under `name`, lent, or null. Default: null.
    virtual ICommandParam* GetParam(const char* name);
    /// A new iterator owned by the caller, or null. Default: null.
    virtual IParamIterator* GetAllParams();
    /// Deletes every stored parameter. Default: does nothing.
    virtual void ClearParams();
    /// Whether this command equals `other`. Default: false, even for the command itself.
    virtual const bool operator==(const ICommand& other) const;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/// An owning handle: holds one reference on a command, or nothing.
///
/// Constructing from a raw pointer adopts a reference the caller hands over (it
/// does not AddRef); destroying the handle or assigning another command releases
/// it. Assigning from another handle gives this handle a reference of its own.
/// Only AddRef and Release are asked of `T`.
template <typename T>
struct RefCountedAutoPtr {
    /// Adopts one reference of `pointer` (null allowed); takes none.
    RefCountedAutoPtr(T* pointer);
    /// An empty handle.
    RefCountedAutoPtr();
    /// A second owner with a reference of its own (AddRef), never a shared one.
    RefCountedAutoPtr(const RefCountedAutoPtr& other);
    /// Releases the held command once, if any.
    ~RefCountedAutoPtr();
    /// Shares `other`'s command with a reference of its own and releases the one held
    /// before; handles on the same command (or both empty) change nothing.
    RefCountedAutoPtr& operator=(const RefCountedAutoPtr& other);
    /// The held pointer, lent; null for an empty handle.
    operator T*() const;
    /// The held pointer, not tested for null.
    T* operator->() const;
    /// The held pointer, lent; null for an empty handle.
    T* get() const;

private:
    T* m_pointer;
};

template <typename T>
RefCountedAutoPtr<T>::RefCountedAutoPtr(T* pointer) : m_pointer(pointer) {}

template <typename T>
RefCountedAutoPtr<T>::RefCountedAutoPtr() : m_pointer(nullptr) {}

// Defined out of the class like the other members: a DLL exports the members of
// its instantiation that are not inline, and hosts import them all.
template <typename T>
RefCountedAutoPtr<T>::RefCountedAutoPtr(const RefCountedAutoPtr& other) : m_pointer(other.m_pointer) {
    if (m_pointer) {
        m_pointer->AddRef();
    }
}

template <typename T>
RefCountedAutoPtr<T>::~RefCountedAutoPtr() {
    if (m_pointer) {
        m_pointer->Release();
    }
}

template <typename T>
RefCountedAutoPtr<T>& RefCountedAutoPtr<T>::operator=(const RefCountedAutoPtr& other) {
    if (m_pointer == other.m_pointer) {
        return *this;
    }
    // Take the new reference before giving up the old one: `other` may live inside
    // the command that this handle releases.
    T* incoming = other.m_pointer;
    if (incoming) {
        incoming->AddRef();
    }
    T* previous = m_pointer;
    m_pointer = incoming;
    if (previous) {
        previous->Release();
    }
    return *this;
}

template <typename T>
RefCountedAutoPtr<T>::operator T*() const {
    return m_pointer;
}

template <typename T>
T* RefCountedAutoPtr<T>::operator->() const {
    return m_pointer;
}

template <typename T>
T* RefCountedAutoPtr<T>::get() const {
    return m_pointer;
}

// Hosts link to the library's instantiation instead of making their own.
extern template struct KEST_FWK_EXPORT RefCountedAutoPtr<ICommand>;

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_COMMAND_H
