# Packs the DOS build as a FreeDOS package, a zip of 8.3 names:
#   APPINFO/README.LSM     the Linux Software Map entry
#   BIN/README.COM         the program
#   DOC/README/README.TXT  the manual as plain text
#   DOC/README/LICENSE.TXT the licence
# Text files have CR LF line ends. The bytes are the same wherever and
# whenever it is built from the same sources: file times come from
# SOURCE_DATE_EPOCH, else the last commit, else pkg/changelog's top entry;
# entries are in a fixed order, with fixed permissions and no extra fields.
#   cmake -DSOURCE_DIR=... -DCOM_FILE=... -DSTAGE_DIR=... -DOUTPUT=...
#         -DVERSION=... -DPRIMARY_SITE=... -P freedos_zip.cmake
cmake_minimum_required(VERSION 3.20)

foreach(variable SOURCE_DIR COM_FILE STAGE_DIR OUTPUT VERSION PRIMARY_SITE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "freedos_zip: ${variable} is not set")
  endif()
endforeach()
find_program(ZIP_PROGRAM zip)
find_program(GROFF_PROGRAM groff)
find_program(TOUCH_PROGRAM touch)
find_program(DATE_PROGRAM date)
foreach(program ZIP_PROGRAM GROFF_PROGRAM TOUCH_PROGRAM DATE_PROGRAM)
  if(NOT ${program})
    message(FATAL_ERROR "freedos_zip: needs ${program} (Debian packages zip, groff-base, coreutils)")
  endif()
endforeach()
# Zip stores local times: one time zone for all builds.
set(ENV{TZ} UTC)
set(ENV{LC_ALL} C)

function(source_date_epoch result)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(${result} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
    return()
  endif()
  find_program(GIT_PROGRAM git)
  if(GIT_PROGRAM)
    execute_process(
      COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(${result} ${commit_time} PARENT_SCOPE)
      return()
    endif()
  endif()
  # The changelog's top entry ends with its date: " -- NAME <MAIL>  DATE".
  file(STRINGS ${SOURCE_DIR}/pkg/changelog trailers REGEX "^ -- .*>  ")
  list(GET trailers 0 trailer)
  string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${trailer}")
  execute_process(
    COMMAND ${DATE_PROGRAM} -u -d "${changelog_date}" +%s
    OUTPUT_VARIABLE changelog_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "freedos_zip: no date in pkg/changelog's top entry")
  endif()
  set(${result} ${changelog_time} PARENT_SCOPE)
endfunction()

# Writes TEXT to FILE with CR LF line ends, as DOS text.
function(write_dos_text file text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${file} "${text}")
endfunction()

source_date_epoch(epoch)
execute_process(
  COMMAND ${DATE_PROGRAM} -u -d @${epoch} +%Y-%m-%d
  OUTPUT_VARIABLE ENTERED_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${STAGE_DIR}/APPINFO ${STAGE_DIR}/BIN ${STAGE_DIR}/DOC/README)

file(READ ${SOURCE_DIR}/pkg/readme.lsm.in lsm)
string(CONFIGURE "${lsm}" lsm @ONLY)
write_dos_text(${STAGE_DIR}/APPINFO/README.LSM "${lsm}")

file(COPY_FILE ${COM_FILE} ${STAGE_DIR}/BIN/README.COM)

# -P-cbou: plain characters, with no overstrike for bold or underline and no
# escape sequences.
execute_process(
  COMMAND ${GROFF_PROGRAM} -man -Tascii -P-cbou ${SOURCE_DIR}/doc/readme.1
  OUTPUT_VARIABLE manual COMMAND_ERROR_IS_FATAL ANY)
string(ASCII 8 backspace)
string(ASCII 27 escape)
string(FIND "${manual}" "${backspace}" backspace_at)
string(FIND "${manual}" "${escape}" escape_at)
if(NOT backspace_at EQUAL -1 OR NOT escape_at EQUAL -1)
  message(FATAL_ERROR "freedos_zip: groff left control characters in the manual")
endif()
write_dos_text(${STAGE_DIR}/DOC/README/README.TXT "${manual}")

file(READ ${SOURCE_DIR}/LICENSE licence)
write_dos_text(${STAGE_DIR}/DOC/README/LICENSE.TXT "${licence}")

# Directories first, each before what it holds, in a fixed order.
set(entries
    APPINFO/
    APPINFO/README.LSM
    BIN/
    BIN/README.COM
    DOC/
    DOC/README/
    DOC/README/LICENSE.TXT
    DOC/README/README.TXT)
foreach(entry IN LISTS entries)
  if(entry MATCHES "/$")
    file(CHMOD ${STAGE_DIR}/${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${STAGE_DIR}/${entry} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  execute_process(COMMAND ${TOUCH_PROGRAM} -d @${epoch} ${STAGE_DIR}/${entry}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# -k: DOS names and the DOS attributes only; -X: no Unix times or owners.
file(REMOVE ${OUTPUT}.part)
execute_process(
  COMMAND ${ZIP_PROGRAM} -q -9 -k -X ${OUTPUT}.part ${entries}
  WORKING_DIRECTORY ${STAGE_DIR} COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${OUTPUT}.part ${OUTPUT})
