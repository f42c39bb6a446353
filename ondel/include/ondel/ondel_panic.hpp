#pragma once
// The failure that stops an ondel operation misused by its caller (a web view
// used from a thread other than its own). It unwinds to the caller; the
// plug-in's entry points catch it.

#include <stdexcept>
#include <string_view>

namespace kestrane::ondel {

class OndelPanic : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

[[noreturn]] void ondel_panic(std::string_view message);

}  // namespace kestrane::ondel
