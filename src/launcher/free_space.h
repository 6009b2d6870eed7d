// The free-space check before a setup attempt. Platform-free: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>

// Free bytes in gigabytes of 2^30 bytes.
double gigabytes(uint64_t bytes);

// True when the requirement (in GB) is strictly above the free space; equal passes.
bool space_too_small(double required_gb, uint64_t free_bytes);

// The notice for too little space, cut to count - 1 units and terminated.
void free_space_text(wchar_t* buf, size_t count, double required_gb, uint64_t free_bytes);
