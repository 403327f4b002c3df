# The build-order check (cmake/build_order.cmake) against the project beside
# this file, one case at a time, with either generator: which targets it
# stops and which it lets pass. Each generator's folder is configured once
# and then again for every case, so the compiler is looked for only once.
#   cmake -DFIXTURE=<this folder> -DWORK=<a folder of its own> -P check_cases.cmake

# generator | kind of the probe | what it needs | put after the program | outcome
set(CASES
  # Under make a target needs a target order for every file it waits for.
  "Unix Makefiles|MODULE|link|OFF|stops"
  "Unix Makefiles|MODULE|link|ON|passes"
  "Unix Makefiles|SHARED|link|OFF|stops"
  "Unix Makefiles|STATIC|link|OFF|stops"
  "Unix Makefiles|STATIC|link|ON|passes"
  "Unix Makefiles|STATIC|asked-link|OFF|stops"
  "Unix Makefiles|EXECUTABLE|asked-link|OFF|stops"
  "Unix Makefiles|EXECUTABLE|named|OFF|stops"
  "Unix Makefiles|SHARED|named|OFF|stops"
  "Unix Makefiles|MODULE|named|OFF|stops"
  "Unix Makefiles|EXECUTABLE|linked-named|OFF|stops"
  "Unix Makefiles|MODULE|linked-named|OFF|stops"
  "Unix Makefiles|EXECUTABLE|objects-named|OFF|stops"
  "Unix Makefiles|EXECUTABLE|named|ON|passes"
  # An object library links nothing, and a static library's code runs only
  # in what links it.
  "Unix Makefiles|OBJECT|link|OFF|passes"
  "Unix Makefiles|STATIC|named|OFF|passes"
  # Under Ninja a link waits for the file it names, and a static library's
  # archive step for none; a file the code names still needs an order.
  "Ninja|MODULE|link|OFF|passes"
  "Ninja|SHARED|link|OFF|passes"
  "Ninja|STATIC|link|OFF|passes"
  "Ninja|EXECUTABLE|asked-link|OFF|passes"
  "Ninja|EXECUTABLE|named|OFF|stops"
  "Ninja|SHARED|named|OFF|stops"
  "Ninja|MODULE|named|OFF|stops"
  "Ninja|EXECUTABLE|linked-named|OFF|stops"
  # What tovrin_needs_programs writes is enough for every kind, with either.
  "Unix Makefiles|EXECUTABLE|declared|OFF|passes"
  "Unix Makefiles|SHARED|declared|OFF|passes"
  "Unix Makefiles|MODULE|declared|OFF|passes"
  "Unix Makefiles|EXECUTABLE|linked-declared|OFF|passes"
  "Unix Makefiles|MODULE|linked-declared|OFF|passes"
  "Ninja|EXECUTABLE|declared|OFF|passes"
  "Ninja|SHARED|declared|OFF|passes"
  "Ninja|MODULE|declared|OFF|passes"
  "Ninja|EXECUTABLE|linked-declared|OFF|passes"
  "Ninja|MODULE|linked-declared|OFF|passes"
)

if(NOT FIXTURE OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DFIXTURE=<folder> -DWORK=<folder> -P check_cases.cmake")
endif()
file(REMOVE_RECURSE "${WORK}")
# The configure steps get a home and XDG folders of their own, and no bus.
set(home "${WORK}/home")
file(MAKE_DIRECTORY "${home}/config" "${home}/data" "${home}/cache" "${home}/state")
set(environment HOME=${home} XDG_CONFIG_HOME=${home}/config XDG_DATA_HOME=${home}/data
  XDG_CACHE_HOME=${home}/cache XDG_STATE_HOME=${home}/state
  DBUS_SESSION_BUS_ADDRESS=disabled: DBUS_SYSTEM_BUS_ADDRESS=disabled:)
set(wrong "")
foreach(case IN LISTS CASES)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 generator)
  list(GET fields 1 kind)
  list(GET fields 2 needs)
  list(GET fields 3 ordered)
  list(GET fields 4 outcome)
  string(REPLACE " " "_" folder "${generator}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${environment} "${CMAKE_COMMAND}" -S "${FIXTURE}" -B "${WORK}/${folder}" -G "${generator}"
      -DCASE_KIND=${kind} -DCASE_NEEDS=${needs} -DCASE_ORDERED=${ordered}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(type "${kind}_LIBRARY")
  if(kind STREQUAL "EXECUTABLE")
    set(type "EXECUTABLE")
  endif()
  if(outcome STREQUAL "passes" AND NOT result EQUAL 0)
    string(APPEND wrong "${case}: stopped\n${output}\n")
  elseif(outcome STREQUAL "stops")
    if(result EQUAL 0)
      string(APPEND wrong "${case}: passed\n")
    elseif(NOT output MATCHES "probe \\(${type}\\) needs the file of program, but is not built after it")
      string(APPEND wrong "${case}: stopped without naming the probe\n${output}\n")
    endif()
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "The build-order check took these cases wrongly:\n${wrong}")
endif()
list(LENGTH CASES count)
message(STATUS "the build-order check took all ${count} cases as it should")
