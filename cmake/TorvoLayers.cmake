# The layers of the tree, lowest first. A library may link libraries of its own layer or of layers
# below it, never above: base <- crypto <- tls <- sdk <- components. torvo_check_layers() runs once
# every target exists and fails the configure on the first edge that points upwards.
set(TORVO_LAYERS base crypto tls sdk components)
# The accessibility world and the window-server types over it: their handles stay inside the
# application's platform layer, so only that layer, the window manager and start-up (which build the
# world and hand it over) link them, besides the libraries themselves.
set(TORVO_PLATFORM_LIBRARIES linux-ax macos-utils)
set(TORVO_PLATFORM_USERS linux-ax macos-utils yeb_desktop_platform yeb_desktop_window_manager yeb_desktop_startup)

# The layer a target belongs to (the top-level folder it is defined in), or "" when it is outside
# the layered tree (tests, tools, bench, fuzz) or imported.
function(torvo_layer_of target out)
  set(${out} "" PARENT_SCOPE)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  if(top IN_LIST TORVO_LAYERS)
    set(${out} ${top} PARENT_SCOPE)
  endif()
endfunction()

function(_torvo_targets_below dir out)
  get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _torvo_targets_below(${sub} more)
    list(APPEND here ${more})
  endforeach()
  set(${out} ${here} PARENT_SCOPE)
endfunction()

function(torvo_check_layers)
  _torvo_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "LIBRARY$")
      continue()  # executables (tests, the application) may link what they need
    endif()
    torvo_layer_of(${target} layer)
    if(NOT layer)
      continue()
    endif()
    list(FIND TORVO_LAYERS ${layer} rank)
    set(deps)
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(v ${target} ${prop})
      if(v)
        list(APPEND deps ${v})
      endif()
    endforeach()
    foreach(dep ${deps})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(dep IN_LIST TORVO_PLATFORM_LIBRARIES AND NOT target IN_LIST TORVO_PLATFORM_USERS)
        message(FATAL_ERROR
          "Layer violation: ${target} links ${dep}. Only the application's platform layer, the "
          "window manager and start-up may link linux-ax or macos-utils; the other layers take plain "
          "values (core's platform events) or an interface the platform layer fills.")
      endif()
      torvo_layer_of("${dep}" dep_layer)
      if(NOT dep_layer)
        continue()
      endif()
      list(FIND TORVO_LAYERS ${dep_layer} dep_rank)
      if(dep_rank GREATER rank)
        message(FATAL_ERROR
          "Layer violation: ${target} (${layer}) links ${dep} (${dep_layer}). A library may link only "
          "its own layer or those below it: base <- crypto <- tls <- sdk <- components. Move the "
          "shared code down (look in base/ first) or turn the edge around with an interface.")
      endif()
    endforeach()
  endforeach()
endfunction()
