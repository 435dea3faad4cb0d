// The forms of journal entry that the menu and the other forms open by name.
#pragma once

namespace app {

// Puts every form of journal entry into the form registry (one line per form).
void RegisterJournalForms();
// Takes them out again (for tests that registered them).
void UnregisterJournalForms();

}  // namespace app
