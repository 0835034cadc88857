# liblzo2 (LZO1X compression of packed extension-module outputs) as the
# imported target zvk::lzo2. Included by every directory that needs it.
if(NOT TARGET zvk::lzo2)
  find_path(ZVK_LZO2_INCLUDE_DIR lzo/lzo1x.h REQUIRED)
  find_library(ZVK_LZO2_LIBRARY lzo2 REQUIRED)
  add_library(zvk::lzo2 UNKNOWN IMPORTED GLOBAL)
  set_target_properties(zvk::lzo2 PROPERTIES
    IMPORTED_LOCATION ${ZVK_LZO2_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${ZVK_LZO2_INCLUDE_DIR})
endif()
