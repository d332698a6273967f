# Packs the DOS build as a FreeDOS package, a zip of 8.3 names:
#   APPINFO/README.LSM         the Linux Software Map entry
#   BIN/README.COM             the program
#   DOC/README/README.TXT      the manual for DOS (doc/readme-dos.txt)
#   DOC/README/LICENSE.TXT     the licence
#   SOURCE/README/SOURCES.ZIP  the sources it was built from, their own names
#   SOURCE/README/DOSSRC.ZIP   the same files under 8.3 names, which plain
#                              DOS unpacks whole, and NAMES.TXT, which gives
#                              each file's own name
# Text files have CR LF line ends. The bytes are the same wherever and
# whenever it is built from the same sources: file times come from
# SOURCE_DATE_EPOCH, else the last commit, else pkg/changelog's top entry;
# entries are in a fixed order, with fixed permissions and no extra fields.
# The sources are the files git tracks where SOURCE_DIR is a git checkout's
# top, else every file under it but .git and the build* and dist folders
# (an unpacked source tarball, as pkg/release builds from).
#   cmake -DSOURCE_DIR=... -DCOM_FILE=... -DSTAGE_DIR=... -DOUTPUT=...
#         -DVERSION=... -DPRIMARY_SITE=... -P freedos_zip.cmake
cmake_minimum_required(VERSION 3.20)

foreach(variable SOURCE_DIR COM_FILE STAGE_DIR OUTPUT VERSION PRIMARY_SITE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "freedos_zip: ${variable} is not set")
  endif()
endforeach()
find_program(ZIP_PROGRAM zip)
find_program(TOUCH_PROGRAM touch)
find_program(DATE_PROGRAM date)
find_program(FIND_PROGRAM find)
foreach(program ZIP_PROGRAM TOUCH_PROGRAM DATE_PROGRAM FIND_PROGRAM)
  if(NOT ${program})
    message(FATAL_ERROR "freedos_zip: needs ${program} (Debian packages zip, coreutils, findutils)")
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
file(MAKE_DIRECTORY ${STAGE_DIR}/APPINFO ${STAGE_DIR}/BIN ${STAGE_DIR}/DOC/README
     ${STAGE_DIR}/SOURCE/README)

file(READ ${SOURCE_DIR}/pkg/readme.lsm.in lsm)
string(CONFIGURE "${lsm}" lsm @ONLY)
write_dos_text(${STAGE_DIR}/APPINFO/README.LSM "${lsm}")

file(COPY_FILE ${COM_FILE} ${STAGE_DIR}/BIN/README.COM)

file(READ ${SOURCE_DIR}/doc/readme-dos.txt manual)
write_dos_text(${STAGE_DIR}/DOC/README/README.TXT "${manual}")

file(READ ${SOURCE_DIR}/LICENSE licence)
write_dos_text(${STAGE_DIR}/DOC/README/LICENSE.TXT "${licence}")

# The sources, in byte order, as a zip of their own with their own names:
# modes 644, or 755 for the executable, and one time.
function(source_files result)
  find_program(GIT_PROGRAM git)
  if(GIT_PROGRAM)
    execute_process(
      COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --show-toplevel
      OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
      file(REAL_PATH ${top} top)
      file(REAL_PATH ${SOURCE_DIR} source)
    endif()
    if(status EQUAL 0 AND top STREQUAL source)
      execute_process(
        COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} -c core.quotePath=false ls-files
        OUTPUT_VARIABLE listed COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX REPLACE "\n$" "" listed "${listed}")
      string(REPLACE "\n" ";" files "${listed}")
      list(SORT files)
      set(${result} ${files} PARENT_SCOPE)
      return()
    endif()
  endif()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} LIST_DIRECTORIES false ${SOURCE_DIR}/*)
  list(FILTER files EXCLUDE REGEX "^(\\.git(/|$)|build[^/]*/|dist/)")
  list(SORT files)
  set(${result} ${files} PARENT_SCOPE)
endfunction()


# The 8.3 form of NAME (one part of a path), not yet in TAKEN (the upper-
# case names already given in its folder): upper case, characters DOS takes
# in a name (others as _), eight before the last dot and three after; where
# that is taken, the name is cut shorter and numbered, ~1 up, as Windows
# makes its short names.
function(dos_name result name taken)
  string(TOUPPER "${name}" name)
  string(REGEX REPLACE "[^A-Z0-9_~!#$%&()@^{}.-]" "_" name "${name}")
  string(FIND "${name}" "." dot REVERSE)
  if(dot LESS_EQUAL 0)
    string(REPLACE "." "" base "${name}")
    set(extension "")
  else()
    string(SUBSTRING "${name}" 0 ${dot} base)
    math(EXPR after "${dot} + 1")
    string(SUBSTRING "${name}" ${after} -1 extension)
    string(REPLACE "." "" base "${base}")
    string(SUBSTRING "${extension}" 0 3 extension)
  endif()
  if(NOT extension STREQUAL "")
    set(extension ".${extension}")
  endif()
  string(SUBSTRING "${base}" 0 8 short)
  set(candidate "${short}${extension}")
  set(number 0)
  while(candidate IN_LIST taken)
    math(EXPR number "${number} + 1")
    string(LENGTH "~${number}" suffix)
    math(EXPR kept "8 - ${suffix}")
    string(SUBSTRING "${base}" 0 ${kept} short)
    set(candidate "${short}~${number}${extension}")
  endwhile()
  set(${result} "${candidate}" PARENT_SCOPE)
endfunction()

# Sets DOS_PATHS to the 8.3 path of each of FILES (paths under one root, in
# byte order), a folder's short name the same for every file in it.
function(dos_paths files)
  set(paths "")
  foreach(file IN LISTS files)
    string(REPLACE "/" ";" parts "${file}")
    set(parent "")
    set(short_parent "")
    foreach(part IN LISTS parts)
      string(MAKE_C_IDENTIFIER "folder${parent}" key)
      set(long "${parent}/${part}")
      string(MAKE_C_IDENTIFIER "given${long}" given)
      if(NOT DEFINED ${given})
        dos_name(short "${part}" "${${key}}")
        list(APPEND ${key} "${short}")
        set(${key} "${${key}}")
        set(${given} "${short_parent}/${short}")
      endif()
      set(parent "${long}")
      set(short_parent "${${given}}")
    endforeach()
    string(SUBSTRING "${short_parent}" 1 -1 short_path)
    list(APPEND paths "${short_path}")
  endforeach()
  set(DOS_PATHS "${paths}" PARENT_SCOPE)
endfunction()

source_files(sources)
set(source_stage ${STAGE_DIR}-sources)
file(REMOVE_RECURSE ${source_stage})
execute_process(
  COMMAND ${FIND_PROGRAM} . -type f -perm -u+x
  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE executables COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "(^|\n)\\./" "\\1" executables "${executables}")
string(REPLACE "\n" ";" executables "${executables}")
foreach(source IN LISTS sources)
  get_filename_component(folder ${source_stage}/${source} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${SOURCE_DIR}/${source} ${source_stage}/${source})
  if(source IN_LIST executables)
    file(CHMOD ${source_stage}/${source} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${source_stage}/${source} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
execute_process(COMMAND ${TOUCH_PROGRAM} -d @${epoch} ${sources}
                WORKING_DIRECTORY ${source_stage} COMMAND_ERROR_IS_FATAL ANY)
# -D: no entries for folders; -X: no Unix times or owners.
execute_process(
  COMMAND ${ZIP_PROGRAM} -q -9 -D -X ${STAGE_DIR}/SOURCE/README/SOURCES.ZIP ${sources}
  WORKING_DIRECTORY ${source_stage} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${source_stage})

# The same files under 8.3 names, byte for byte, and the list of names.
dos_paths("${sources}")
set(dos_stage ${STAGE_DIR}-dos-sources)
file(REMOVE_RECURSE ${dos_stage})
set(names "8.3 name, then the file's own name, one file a line:\n")
set(dos_sources NAMES.TXT)
foreach(source short IN ZIP_LISTS sources DOS_PATHS)
  get_filename_component(folder ${dos_stage}/${short} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${SOURCE_DIR}/${source} ${dos_stage}/${short})
  file(CHMOD ${dos_stage}/${short} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  string(REPLACE "/" "\\" dos_short "${short}")
  string(APPEND names "${dos_short} ${source}\n")
  list(APPEND dos_sources ${short})
endforeach()
write_dos_text(${dos_stage}/NAMES.TXT "${names}")
file(CHMOD ${dos_stage}/NAMES.TXT PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND ${TOUCH_PROGRAM} -d @${epoch} ${dos_sources}
                WORKING_DIRECTORY ${dos_stage} COMMAND_ERROR_IS_FATAL ANY)
# -k: DOS names and attributes; -D: no entries for folders; -X: no Unix
# times or owners.
execute_process(
  COMMAND ${ZIP_PROGRAM} -q -9 -k -D -X ${STAGE_DIR}/SOURCE/README/DOSSRC.ZIP ${dos_sources}
  WORKING_DIRECTORY ${dos_stage} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${dos_stage})

# Directories first, each before what it holds, in a fixed order.
set(entries
    APPINFO/
    APPINFO/README.LSM
    BIN/
    BIN/README.COM
    DOC/
    DOC/README/
    DOC/README/LICENSE.TXT
    DOC/README/README.TXT
    SOURCE/
    SOURCE/README/
    SOURCE/README/DOSSRC.ZIP
    SOURCE/README/SOURCES.ZIP)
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
