#pragma once
// Counts heap allocations of every thread of the process (malloc and its relatives) while switched on.
// Link AllocationCounter.cpp into a program to replace the C library's allocator entry points.

namespace bench {

void countAllocations(bool on);
long allocationCount();

} // namespace bench
