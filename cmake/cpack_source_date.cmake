# Read by cpack before each generator runs (CPACK_PROJECT_CONFIG_FILE).
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_MAPFIX_SOURCE_DATE_EPOCH})
