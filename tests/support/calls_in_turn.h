// Every call of an operation failed in turn: a test records the calls of
// one clean run, then runs once more for each of them with that call, and
// only that one, failing. A call is picked by its kind and its number among
// the calls of its kind, which is how the failing calls on either system
// count them. A run in which the picked call never came tested nothing: the
// helper fails the test there, so that a run that drifts from the clean one
// shows, instead of passing.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace mapfix_test {

template <typename Call>
struct TCallInTurn {
  Call call;
  int nth;            // from 1, among the calls of its kind
  std::size_t index;  // its place in the whole log, from 0
};

// Runs fail(turn) once for each call of the log, in order, with a trace that
// names the call; fail returns whether the fault it set struck. The kinds
// left out are counted, never failed.
template <typename Call, typename Fail>
void ForEachCallInTurn(const std::vector<Call>& log, Fail&& fail,
                       std::initializer_list<Call> left_out = {}) {
  std::map<Call, int> seen;
  for (std::size_t index = 0; index < log.size(); ++index) {
    const Call call = log[index];
    const int nth = ++seen[call];
    bool leave_out = false;
    for (const Call kind : left_out) leave_out = leave_out || kind == call;
    if (leave_out) continue;
    const std::string name = std::string(SystemCallName(call)) + " #" + std::to_string(nth);
    SCOPED_TRACE(name);
    EXPECT_TRUE(fail(TCallInTurn<Call>{call, nth, index}))
        << name << " was never made, so never failed: the run went another way than the clean one";
  }
}

}  // namespace mapfix_test
