// Work on many files at once, where the system has threads.
#pragma once

#include <cstddef>
#include <functional>

// Calls work on [0, count) split into contiguous parts, each part in a
// thread of its own where the system has threads and count is large enough,
// else all of it in this thread; returns when every part is done. work must
// have no effect that another part can see, other than on its own part of
// the results. A part that throws makes this throw std::bad_alloc, the only
// failure the work can meet, once every part has ended.
void inParallel(size_t count, const std::function<void(size_t begin, size_t end)>& work);
