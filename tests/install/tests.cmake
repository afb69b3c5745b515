# Installs the component into a private prefix and builds a small program outside
# the tree against the installed package, then runs it on a picture.
set(PIXELSHEET_CONSUMER_FLAGS "")
if(PIXELSHEET_SANITIZE)
  set(PIXELSHEET_CONSUMER_FLAGS "-fsanitize=address,undefined")
endif()
add_test(NAME install.find_package_consumer
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run.sh
          ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/install-test ${CMAKE_CURRENT_LIST_DIR}/consumer
          "${PIXELSHEET_CONSUMER_FLAGS}")
set_tests_properties(install.find_package_consumer PROPERTIES TIMEOUT 300)
