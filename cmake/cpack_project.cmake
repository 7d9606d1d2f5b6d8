# SPDX-License-Identifier: MIT
# Read by cpack before it packs. Every time in the package (the ar members, the tar
# entries) becomes SOURCE_DATE_EPOCH: the date of the changelog's latest entry, unless
# the environment sets one, as reproducible builds do.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "${CPACK_TSVR_SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TSVR_SOURCE_DATE_EPOCH}")
endif()
