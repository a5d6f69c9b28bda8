# Fails, with one message, when the real mailboxes the tests read are not where the build expects
# them: without them many tests would pass by skipping their checks.
if(NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "The test data is missing: no folder ${DIR}. The tests read the real mailboxes of "
                      "../shared/testdata beside the repository (or the folder that QUORVAN_TESTDATA_DIR names).")
endif()
file(GLOB mailboxes "${DIR}/*.pst" "${DIR}/*.ost")
if(NOT mailboxes)
  message(FATAL_ERROR "The test data is missing: ${DIR} holds no .pst or .ost file.")
endif()
