// The shell services run Qt's event machinery (processes, network); they need an
// application object. The program makes one at start; a caller without one (a test, a
// tool) gets a core application made here on first use.
#pragma once

namespace shell {

void EnsureApplication();

}  // namespace shell
