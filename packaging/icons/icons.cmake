# The "wrenvale" icon at every size a desktop asks for, rendered at build time
# from the one artwork (wrenvale.svg) into a hicolor tree in the build folder.
# The package installs that tree; the tray compiles the same files in for the
# icon theme it publishes, and the 192-pixel one as its pixmap.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(WV_ICON_SVG ${CMAKE_SOURCE_DIR}/packaging/icons/wrenvale.svg)
set(WV_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(WV_ICON_PIXMAP_SIZE 192)
set(WV_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)

set(WV_ICON_PIXMAP ${WV_ICON_DIR}/${WV_ICON_PIXMAP_SIZE}x${WV_ICON_PIXMAP_SIZE}/apps/wrenvale.png)
set(WV_ICON_PNGS)  # the theme's sizes, without the pixmap
set(commands)
foreach(size IN LISTS WV_ICON_SIZES WV_ICON_PIXMAP_SIZE)
  set(png ${WV_ICON_DIR}/${size}x${size}/apps/wrenvale.png)
  if(NOT size EQUAL WV_ICON_PIXMAP_SIZE)
    list(APPEND WV_ICON_PNGS ${png})
  endif()
  list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${WV_ICON_DIR}/${size}x${size}/apps
       COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${WV_ICON_SVG})
endforeach()
add_custom_command(OUTPUT ${WV_ICON_PNGS} ${WV_ICON_PIXMAP} ${commands} DEPENDS ${WV_ICON_SVG}
                   COMMENT "Rendering the icon at every size")
add_custom_target(wv_icons DEPENDS ${WV_ICON_PNGS} ${WV_ICON_PIXMAP})
