# The desktop interface's embedded files: two fonts, the logo and the select boxes' arrow,
# compiled into the executable as Qt resources. None of them is kept in the source tree:
#   - JetBrains Mono comes from Debian's fonts-jetbrains-mono;
#   - Geologica comes from the npm registry, fetched by scripts/install-deps into a cache;
#   - the logo and the arrow are drawn at build time by our own small programs (tools/logo).
# A font that is not there is left out, and the interface falls back to the toolkit's font.

set(VELMO_FONT_CACHE "$ENV{HOME}/.cache/velmo/fonts" CACHE PATH
    "Folder where scripts/install-deps keeps the fonts fetched from the npm registry")
set(VELMO_MONO_FONT "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf" CACHE FILEPATH
    "JetBrains Mono regular, from fonts-jetbrains-mono")

function(velmo_add_assets target)
  add_executable(velmo-logo ${PROJECT_SOURCE_DIR}/tools/logo/make_logo.cpp)
  target_link_libraries(velmo-logo PRIVATE Qt6::Gui)
  set(logo ${CMAKE_CURRENT_BINARY_DIR}/assets/logo.png)
  add_custom_command(OUTPUT ${logo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/assets
    COMMAND velmo-logo ${logo} 512
    DEPENDS velmo-logo
    COMMENT "Drawing the logo")
  set_source_files_properties(${logo} PROPERTIES GENERATED TRUE QT_RESOURCE_ALIAS "assets/logo.png")
  set(files ${logo})

  add_executable(velmo-arrow ${PROJECT_SOURCE_DIR}/tools/logo/make_arrow.cpp)
  target_link_libraries(velmo-arrow PRIVATE Qt6::Gui)
  foreach(scale 1 2)
    set(name arrow-down.png)
    if(scale EQUAL 2)
      set(name arrow-down@2x.png)
    endif()
    set(arrow ${CMAKE_CURRENT_BINARY_DIR}/assets/${name})
    add_custom_command(OUTPUT ${arrow}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/assets
      COMMAND velmo-arrow ${arrow} ${scale}
      DEPENDS velmo-arrow
      COMMENT "Drawing the select boxes' arrow (${name})")
    set_source_files_properties(${arrow} PROPERTIES GENERATED TRUE QT_RESOURCE_ALIAS "assets/${name}")
    list(APPEND files ${arrow})
  endforeach()

  set(geologica ${VELMO_FONT_CACHE}/Geologica_400Regular.ttf)
  if(EXISTS ${geologica})
    set_source_files_properties(${geologica} PROPERTIES QT_RESOURCE_ALIAS "fonts/Geologica.ttf")
    list(APPEND files ${geologica})
  else()
    message(WARNING "Geologica not found in ${VELMO_FONT_CACHE} (run scripts/install-deps); the toolkit's font stands in")
  endif()
  if(EXISTS ${VELMO_MONO_FONT})
    set_source_files_properties(${VELMO_MONO_FONT} PROPERTIES QT_RESOURCE_ALIAS "fonts/JetBrainsMono.ttf")
    list(APPEND files ${VELMO_MONO_FONT})
  else()
    message(WARNING "JetBrains Mono not found at ${VELMO_MONO_FONT}; the toolkit's monospace font stands in")
  endif()

  qt_add_resources(${target} velmo_assets PREFIX "/" BASE ${CMAKE_CURRENT_BINARY_DIR} FILES ${files})
endfunction()
