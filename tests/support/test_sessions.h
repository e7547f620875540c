// The session ids the host's tests give their users alice and bob in the sessions files they
// write.
#ifndef TESTS_SUPPORT_TEST_SESSIONS_H_
#define TESTS_SUPPORT_TEST_SESSIONS_H_

#include <string>

namespace host_testing {

inline const std::string kAlice = "alice-session-0123456789abcdef";
inline const std::string kBob = "bob-session-0123456789abcdef01";

}  // namespace host_testing

#endif  // TESTS_SUPPORT_TEST_SESSIONS_H_
