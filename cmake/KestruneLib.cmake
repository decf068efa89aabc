# kestrune_library(name dir deps...): a static library of the .cpp files
# directly in dir, or an interface library while the folder has none yet.
function(kestrune_library name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# kestrune_build_passes(name floor): adds to the engine library name the passes each build of the
# engine keeps for itself, from synth/full/<floor> (floor "" for the engine's own). The library
# gets the full-speed build's; its player copies take the compact build's instead.
function(kestrune_build_passes name floor)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/synth/full/${floor}/*.cpp)
  target_sources(${name} PRIVATE ${srcs})
  set_property(TARGET ${name} PROPERTY KESTRUNE_BUILD_PASSES "${floor}")
endfunction()

# kestrune_test(name dir libs...): one GoogleTest executable from the .cpp
# files directly in tests/dir.
function(kestrune_test name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(srcs)
    add_executable(${name} ${srcs})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
    if(CMAKE_CROSSCOMPILING)
      # Under an emulator each start is costly: one run per executable.
      add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    endif()
  endif()
endfunction()

# kestrune_library_copies(suffix libs...): a copy <lib><suffix> of each library, built from the
# same sources with the same include folders, options and definitions, and linked to the copies
# of those among its dependencies. The caller adds what makes the copies differ.
function(kestrune_library_copies suffix)
  foreach(lib ${ARGN})
    get_target_property(srcs ${lib} SOURCES)
    get_target_property(deps ${lib} LINK_LIBRARIES)
    add_library(${lib}${suffix} STATIC EXCLUDE_FROM_ALL ${srcs})
    foreach(prop INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FEATURES)
      get_target_property(value ${lib} ${prop})
      if(value)
        set_property(TARGET ${lib}${suffix} PROPERTY ${prop} ${value})
      endif()
    endforeach()
    target_include_directories(${lib}${suffix} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    set(copies)
    foreach(dep ${deps})
      if(dep IN_LIST ARGN)
        list(APPEND copies ${dep}${suffix})
      elseif(dep)
        list(APPEND copies ${dep})
      endif()
    endforeach()
    target_link_libraries(${lib}${suffix} PUBLIC ${copies})
  endforeach()
endfunction()
