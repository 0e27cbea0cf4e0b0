# SPDX-License-Identifier: MIT
# Run by CPack before it installs into its staging folder: builds the
# targets the package ships.
execute_process(COMMAND ${CPACK_SHIPPED_BUILD_COMMAND} COMMAND_ERROR_IS_FATAL ANY)
