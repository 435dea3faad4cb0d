# Tests that load the machine themselves and measure how others fare meanwhile: a crowd of
# hundreds of connections at the server's door, timed against its login time-out. Beside
# other tests on a two-core machine the crowd's own threads are starved along with the
# users it is meant to leave in, so these run alone. Included after each test folder's
# discovered tests; a name not of that folder is passed over.
set_tests_properties(ServerDoor.ACrowdFromSeveralAddressesKeepsNoUserOfAnotherOut
                     ServerDoor.TheAdminPortHasADoorOfItsOwn PROPERTIES RUN_SERIAL TRUE)
