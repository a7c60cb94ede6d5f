// SPDX-License-Identifier: MIT
// Which sanitizer the tests are built with, for the tests that limit address space, count
// resident memory or starve a process of descriptors: the sanitizers' shadow memory and their
// runtimes' own files make those mean something else.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define REELSCAN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REELSCAN_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define REELSCAN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define REELSCAN_TSAN 1
#endif
#endif

#if defined(REELSCAN_ASAN) || defined(REELSCAN_TSAN)
#define REELSCAN_SANITIZED 1
#define REELSCAN_SHADOW_MEMORY 1
#endif
