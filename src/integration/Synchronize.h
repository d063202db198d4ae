#pragma once

#include <functional>

// Runs `f` in the main thread and waits until it has run; from the main thread itself, runs it at once.
void Synchronize(const std::function<void()>& f);
