#pragma once
// Counts global operator new calls while a scope is open, to show that the
// audio paths allocate nothing.

#include <cstddef>

namespace kestrane::test {

class AllocationCounter {
  public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t count() const;
};

}  // namespace kestrane::test
