# The order in which targets are built where one needs the file of another
# (a test program and the programs its tests start): tovrin_needs_programs
# says so, and a check at the end of the configure step stops a build that
# could take the wrong order.

# tovrin_needs_programs(TARGET PROGRAM ...): TARGET's tests start these
# programs, so TARGET is built only once they are (for a static or object
# library: every target that links it). Ninja sees every target's files in
# one graph, so there only the link waits for the programs' files
# (LINK_DEPENDS): TARGET's units compile beside the programs' libraries
# instead of after the whole program, where they left a build on one
# processor for half a minute at its end. The Makefile generator gives each
# target a makefile of its own, with no rule for another target's file; there
# TARGET waits for the whole programs (add_dependencies).
function(tovrin_needs_programs target)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    get_target_property(type ${target} TYPE)
    # A program or a shared library or module waits with its own link; a
    # static or object library, which Ninja links into nothing of its own,
    # makes the links of the targets that take it wait.
    set(property INTERFACE_LINK_DEPENDS)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      set(property LINK_DEPENDS)
    endif()
    foreach(program IN LISTS ARGN)
      set_property(TARGET ${target} APPEND PROPERTY ${property} $<TARGET_FILE:${program}>)
    endforeach()
  else()
    add_dependencies(${target} ${ARGN})
  endif()
endfunction()

# The check of the build order, run once every folder is read
# (tovrin_check_build_order): a target that needs the file of another target
# must come after that target in the build. A target's link needs the files
# its own LINK_DEPENDS names and those the libraries it links name in
# INTERFACE_LINK_DEPENDS: a program's, a shared library's or a module's link,
# and under make a static library's archive step too. A program, a shared
# library or a module also needs the files named in its COMPILE_DEFINITIONS
# and in those of the libraries it links, as the tests name the programs they
# start. A file named elsewhere (a library's INTERFACE_COMPILE_DEFINITIONS, a
# source file's COMPILE_DEFINITIONS, a -D in COMPILE_OPTIONS, a folder's
# definitions) is not looked for.
# Under Ninja a link dependency on the file is enough; under any other
# generator only a target dependency is, as its makefiles have no rule for
# another target's file. Without the check such a build fails or passes by
# the order the targets happen to take.

# The build targets a name in a link list stands for ("" for an imported
# target, a genex or a plain library).
function(tovrin_build_target_of name out)
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" name "${name}")
  set(result "")
  if(TARGET "${name}")
    get_target_property(aliased "${name}" ALIASED_TARGET)
    if(aliased)
      set(name "${aliased}")
    endif()
    get_target_property(imported "${name}" IMPORTED)
    if(NOT imported)
      set(result "${name}")
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# tovrin_build_order_closure(TARGET OUT_TARGETS OUT_LINKED): every target
# TARGET comes after in the build (OUT_TARGETS), and the libraries among them
# that it links, directly or through their interfaces (OUT_LINKED).
function(tovrin_build_order_closure target out_targets out_linked)
  set(pending "${target}")
  set(seen "")
  set(linked "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${current}")
    get_target_property(type "${current}" TYPE)
    set(links "")
    set(orders "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links "${current}" LINK_LIBRARIES)
      get_target_property(orders "${current}" MANUALLY_ADDED_DEPENDENCIES)
    endif()
    get_target_property(interface "${current}" INTERFACE_LINK_LIBRARIES)
    # Object libraries whose objects are among the sources are linked too.
    get_target_property(sources "${current}" SOURCES)
    string(REGEX MATCHALL "\\$<TARGET_OBJECTS:[^>]+>" objects "${sources}")
    list(TRANSFORM objects REPLACE "^\\$<TARGET_OBJECTS:(.*)>$" "\\1")
    foreach(name IN LISTS links interface objects)
      tovrin_build_target_of("${name}" found)
      if(found)
        list(APPEND pending "${found}")
        list(APPEND linked "${found}")
      endif()
    endforeach()
    foreach(name IN LISTS orders)
      tovrin_build_target_of("${name}" found)
      if(found)
        list(APPEND pending "${found}")
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen "${target}")
  list(REMOVE_DUPLICATES linked)
  set(${out_targets} "${seen}" PARENT_SCOPE)
  set(${out_linked} "${linked}" PARENT_SCOPE)
endfunction()

# The targets whose files VALUE names ($<TARGET_FILE:...> and the like).
function(tovrin_named_target_files value out)
  string(REGEX MATCHALL "\\$<TARGET_[A-Z_]*FILE:[^>]+>" genexes "${value}")
  set(names "")
  foreach(genex IN LISTS genexes)
    string(REGEX REPLACE "^\\$<TARGET_[A-Z_]*FILE:([^>]+)>$" "\\1" name "${genex}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(tovrin_targets_below directory out)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tovrin_targets_below("${subdirectory}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

function(tovrin_check_build_order)
  tovrin_targets_below("${PROJECT_SOURCE_DIR}" targets)
  set(problems "")
  foreach(target IN LISTS targets)
    get_target_property(type "${target}" TYPE)
    # An object library has no link of its own: what its objects need is
    # checked at the targets that link them.
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY)$")
      continue()
    endif()
    tovrin_build_order_closure("${target}" before linked)
    # The files the target's link waits for: its own, and those the
    # libraries it links ask for. Ninja writes none for a static library.
    set(link_waits "")
    if(NOT (type STREQUAL "STATIC_LIBRARY" AND CMAKE_GENERATOR MATCHES "Ninja"))
      get_target_property(link_waits "${target}" LINK_DEPENDS)
      foreach(library IN LISTS linked)
        get_target_property(asked "${library}" INTERFACE_LINK_DEPENDS)
        list(APPEND link_waits ${asked})
      endforeach()
    endif()
    # The files its code names, and the code of the libraries it links; a
    # static library's code runs only in the targets that link it.
    set(named "")
    if(NOT type STREQUAL "STATIC_LIBRARY")
      get_target_property(named "${target}" COMPILE_DEFINITIONS)
      foreach(library IN LISTS linked)
        get_target_property(library_named "${library}" COMPILE_DEFINITIONS)
        list(APPEND named ${library_named})
      endforeach()
    endif()
    tovrin_named_target_files("${link_waits}" link_needs)
    tovrin_named_target_files("${named}" run_needs)
    foreach(needed IN LISTS link_needs run_needs)
      if(needed STREQUAL target OR needed IN_LIST before)
        continue()
      endif()
      # Ninja makes a file that a link waits for before the link.
      if(CMAKE_GENERATOR MATCHES "Ninja" AND needed IN_LIST link_needs)
        continue()
      endif()
      list(APPEND problems "  ${target} (${type}) needs the file of ${needed}, but is not built after it")
    endforeach()
  endforeach()
  if(problems)
    list(REMOVE_DUPLICATES problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "Build order: with the ${CMAKE_GENERATOR} generator these targets may be built "
      "before the programs whose files they need (tovrin_needs_programs):\n${text}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tovrin_check_build_order)
