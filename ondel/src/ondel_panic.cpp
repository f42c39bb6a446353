/*
 * Signals a broken usage rule by throwing OndelPanic with the message.
 */
#include "ondel/ondel_panic.hpp"

#include <string>

namespace kestrane::ondel {

void ondel_panic(std::string_view message) {
    throw OndelPanic(std::string(message));
}

}  // namespace kestrane::ondel
