// A shared library opened while the program runs (dlopen) rather than by the
// loader at start-up, so that a command that never needs it does not pay for
// mapping and initialising it and everything it depends on.
//
// Each library is opened with RTLD_NOW | RTLD_LOCAL: all its symbols are
// bound at once (a missing one fails the open, not a later call), and none
// becomes visible to other libraries. It then stays loaded for the rest of
// the process: it is never closed, since code of it (an atexit handler, a
// thread it started, a type it registered) may still be in use at exit.
//
// A user keeps its table of functions in a function-local static, which the
// language initialises once, whichever thread comes first; when the load
// throws, the next use tries again.
#pragma once

#include <string>

namespace morvanta {

class SharedLibrary {
 public:
  // Opens the library by its soname, e.g. "libcurl.so.4", found as the
  // loader finds any. Throws Error "could not load libcurl.so.4: <reason>"
  // when it is missing or cannot be loaded.
  explicit SharedLibrary(std::string soname);

  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  const std::string& soname() const noexcept { return soname_; }

  // The address of a symbol of the library or of a library it depends on.
  // Throws Error "could not load libcurl.so.4: undefined symbol: <name>".
  void* symbol(const char* name) const;

  // Points `function` at the symbol `name`, which must be a function of
  // exactly that type (take it from the library's header with decltype).
  template <class Function>
  void bind(Function*& function, const char* name) const {
    function = reinterpret_cast<Function*>(symbol(name));
  }

 private:
  std::string soname_;
  void* handle_ = nullptr;
};

}  // namespace morvanta
