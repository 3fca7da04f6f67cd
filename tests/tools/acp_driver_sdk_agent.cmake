# Runs acp_driver against the agent written with the public ACP SDK; reported as skipped when
# Node or the SDK packages are missing. Arguments: DRIVER, AGENT_SCRIPT, WORK.

find_program(NODE node)
get_filename_component(agent_dir "${AGENT_SCRIPT}" DIRECTORY)
if(NOT NODE OR NOT EXISTS "${agent_dir}/node_modules/@agentclientprotocol/sdk")
  message(FATAL_ERROR "SKIPPED: Node or the ACP SDK is not installed")
endif()

file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${DRIVER}" --product grok-build --workspace "${WORK}/workspace" --initial-prompt "You are Ada."
          --prompt "Hi" --permission-kind allow_once --timeout-ms 20000
          -- "${NODE}" "${AGENT_SCRIPT}" "${WORK}/received.jsonl"
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 50)
message(STATUS "driver output:\n${output}${errors}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "acp_driver exited with ${status}")
endif()
foreach(expected
    [=["type":"start","ok":true]=]
    [=[{"type":"reply","delta":"from the SDK","done":false}]=]
    [=["kind":"thought","text":"Reading the notes first"]=]
    [=["toolCallId":"call-1","title":"Read notes","toolKind":"read","status":"completed"]=]
    [=["optionId":"allow","kind":"allow_once"]=]
    [=[{"type":"outcome","ok":true}]=])
  string(FIND "${output}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "missing from the driver's output: ${expected}")
  endif()
endforeach()
file(READ "${WORK}/received.jsonl" received)
string(FIND "${received}" [=[You are Ada.\n\n# Agent Workspace]=] found)
if(found EQUAL -1)
  message(FATAL_ERROR "the agent did not receive the instructions:\n${received}")
endif()
