// The forms of the application core that the other forms and the start open by name.
#pragma once

namespace app {

// Puts every form of the core into the form registry.
void RegisterCoreForms();

}  // namespace app
