#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace morvanta {
namespace {

Error load_error(const std::string& soname, std::string_view reason) {
  return Error(std::string(reason)).context("could not load " + soname);
}

// The loader's message for the last failure of this thread, without the
// library's name that it starts with when that is `soname` (it would be said
// twice in the error).
std::string_view loader_reason(const std::string& soname) {
  const char* text = ::dlerror();
  std::string_view reason = text != nullptr ? text : "unknown error";
  if (reason.starts_with(soname) && reason.substr(soname.size()).starts_with(": ")) {
    reason.remove_prefix(soname.size() + 2);
  }
  return reason;
}

}  // namespace

SharedLibrary::SharedLibrary(std::string soname) : soname_(std::move(soname)) {
  handle_ = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw load_error(soname_, loader_reason(soname_));
}

void* SharedLibrary::symbol(const char* name) const {
  // A symbol whose value is null is as useless here as a missing one.
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) throw load_error(soname_, std::string("undefined symbol: ") + name);
  return address;
}

}  // namespace morvanta
