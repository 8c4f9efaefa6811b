# The folders of src/, each a library, and the lower folders each one may use:
# the one place that says so. The build links every folder to the folders it
# names here, and cmake/CheckLayers.cmake refuses an #include of any other
# folder. A folder may name only folders declared before it, so the layers
# point one way.
#
#   cmdall_layer(FOLDER [USES LOWER...])
#
# appends FOLDER to CMDALL_LAYERS and sets CMDALL_USES_<FOLDER>.
set(CMDALL_LAYERS "")
function(cmdall_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "USES")
  if(folder IN_LIST CMDALL_LAYERS)
    message(FATAL_ERROR "cmake/Layers.cmake: folder '${folder}' is declared twice")
  endif()
  foreach(lower IN LISTS layer_USES)
    if(NOT lower IN_LIST CMDALL_LAYERS)
      message(FATAL_ERROR "cmake/Layers.cmake: folder '${folder}' uses '${lower}', "
                          "which is not declared before it")
    endif()
  endforeach()
  set(CMDALL_LAYERS ${CMDALL_LAYERS} ${folder} PARENT_SCOPE)
  set(CMDALL_USES_${folder} ${layer_USES} PARENT_SCOPE)
endfunction()

# Shared value types and helpers of every layer.
cmdall_layer(common)
# The only folder that calls the operating system.
cmdall_layer(platform USES common)
# Name patterns and the text a wildcard matched.
cmdall_layer(match USES common)
# The run settings and their list types, fixed once the options are read.
cmdall_layer(config USES match common)
# The option parser, date expressions and list files that fill the settings.
cmdall_layer(cmdline USES config platform common)
# The words of a command: splitting, joining, quoting for the shell.
cmdall_layer(command)
# The macro expander and the template it reads.
cmdall_layer(expand USES match platform common)
# Reading and sorting directories, and walking the trees of target names.
cmdall_layer(walk USES config match platform common)
# Whether an entry is a target.
cmdall_layer(filter USES walk expand config match platform)
# Starting and waiting for commands, the order of their output, the -o file.
cmdall_layer(run USES platform common)
# What happens to one target: filter, expand, build the command, hand it on.
cmdall_layer(dispatch USES filter walk run expand command config platform common)
# Start-up, the loop over target names, totals and the help screens.
cmdall_layer(driver USES dispatch run walk expand command cmdline config platform common)
