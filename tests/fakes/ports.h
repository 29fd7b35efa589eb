// ports.h: a loopback port for a test's own listener, so test programs that run side by side never
// share one.
#pragma once

namespace listferry::testing {

// A port on 127.0.0.1 that nothing listened on a moment ago.
int free_loopback_port();

}  // namespace listferry::testing
