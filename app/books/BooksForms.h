// The forms of the books, statements and consumption tax that the menu opens by name.
#pragma once

namespace app {

// Puts every form of the books into the form registry (one line per form).
void RegisterBooksForms();

}  // namespace app
