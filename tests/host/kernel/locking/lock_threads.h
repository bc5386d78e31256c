// Host threads posing as CPUs for the lock tests, and bounded waits on what they do.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

#include "fake_percpu.h"

namespace lock_test {

constexpr unsigned int kCpus = 8;

// A thread that runs fn as CPU cpu.
inline std::thread on_cpu(unsigned int cpu, std::function<void()> fn)
{
	return std::thread([cpu, fn = std::move(fn)] {
		fake_percpu_become(cpu);
		fn();
	});
}

// Polls pred until it holds or ten seconds pass; true when it held.
template <typename Pred> bool wait_until(Pred pred)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!pred()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::yield();
	}
	return true;
}

// pred holds throughout the given time (sampled).
template <typename Pred> bool holds_for(std::chrono::milliseconds ms, Pred pred)
{
	auto end = std::chrono::steady_clock::now() + ms;
	while (std::chrono::steady_clock::now() < end) {
		if (!pred())
			return false;
		std::this_thread::yield();
	}
	return true;
}

} // namespace lock_test
