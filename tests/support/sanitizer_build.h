// Whether this test binary runs under a sanitizer whose shadow memory needs
// far more address space than a test that limits it leaves.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MAPFIX_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MAPFIX_TEST_UNDER_SANITIZER 1
#endif
#endif
