# Run at build time (cmake -P): writes the source revision header, touching it
# only when the revision changed so that nothing rebuilds needlessly.
#   -DSOURCE_DIR=<checkout> -DOUTPUT=<header>
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
string(TOLOWER "${rev}" rev)
if(NOT rc EQUAL 0 OR NOT rev MATCHES "^[0-9a-f]+$")
  # Outside a git checkout (a source archive) the revision is unknown.
  set(rev "0000000000000000000000000000000000000000")
endif()
string(LENGTH "${rev}" len)
if(NOT len EQUAL 40)
  # SHA-256 repositories have longer ids; the configuration record carries 40 characters.
  string(SUBSTRING "${rev}" 0 40 rev)
endif()
set(text "#pragma once\n#define ZENTROVA_SOURCE_REVISION \"${rev}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
