# The tests that take longest, with their seconds on a loaded two-core machine. ctest
# starts the costliest first, so that the cores of a parallel run finish together rather
# than one of them running a minute-long test alone at the end. A build's own ctest runs
# measure every test, but a fresh clone has no such figures yet, and the figures set here
# take precedence over them. Included after each test folder's discovered tests; a name
# not of that folder is passed over.
set_tests_properties(
  ServerKill.ClientsKilledInsideATransactionLeaveNothingBehind
  PROPERTIES COST 65)
set_tests_properties(
  CursorMassDeleteTest.EveryWalkShowsExactlyTheLiveRecords
  ServerLoad.ManyClientsKeepExactlyWhatTheyCommitted
  PROPERTIES COST 25)
set_tests_properties(
  ServerHostileTest.EveryRequestWithMangledItemsIsAnswered
  CrashTest.SavesSurvivePowerLoss
  RemoteFrame.InflatingPastTheCapIsRefused
  CrashTest.SavesSurviveAKillBeforeAnyFileOperation
  ServerHostileTest.MalformedFramesGetAnErrorOrAClosedConnection
  SwapCrashTest.OptimizeKilledAtEachFileOperation
  ConfigFileTest.KilledWhileWritingTheFileReadsAsOldOrNew
  PROPERTIES COST 12)
set_tests_properties(
  SwapCrashTest.AlterKilledAtEachFileOperation
  SocketFrame.HostilePeersEndTheFrameWithinTheTimeOut
  CrashTest.SavesSurviveAKillAtARandomMoment
  SwapCrashTest.UpgradeKilledAtEachFileOperation
  RemoteTimeoutTest.APingingClientStaysConnectedWithOnePingThread
  RemoteFrame.SmallItemsStopAtTheFrameCapWithItsPadding
  PROPERTIES COST 9)
set_tests_properties(
  CommitIntervalTest.DeletedRunsLeaveExactlyTheOtherRowsAndSoundIndexes
  RemoteClientTest.RefusedLoginsGive11287AndADecliningCallbackAborts
  SwapCrashTest.RestoreKilledAtEachFileOperation
  SqlDifferentialTest.RandomStatementsAgreeWithSQLite
  RemoteAdminTest.OnlyEncryptedAdministratorsGetIn
  CursorScanWalkTest.TheScanMeetsWhatTheGeneralWalkMeets
  CommitJournalTest.ALargeCommitIsWrittenAndReplayedToTheByte
  ServerSocketWrapper.OutOfDescriptorsTheAcceptLoopWaitsAndRecovers
  PROPERTIES COST 6)
