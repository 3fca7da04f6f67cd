# Runs acp_driver against the fake agent and checks the JSON lines it prints.
# Arguments: DRIVER, AGENT, WORK (a scratch directory).

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/workspace" "${WORK}/config")
file(WRITE "${WORK}/scenario.json" [=[
{
  "rules": [
    {"method": "initialize", "result": {"protocolVersion": 1}},
    {"method": "session/new", "result": {"sessionId": "driver-session"}},
    {"method": "session/set_mode", "result": {}},
    {"method": "session/set_config_option",
     "result": {"configOptions": [{"id": "mode", "currentValue": "acceptEdits"}]}}
  ],
  "steps": [
    {"expect": "session/prompt", "save_as": "p"},
    {"notify": "session/update", "params": {"sessionId": "driver-session", "update": {
      "sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "Hello"}}}},
    {"notify": "session/update", "params": {"sessionId": "driver-session", "update": {
      "sessionUpdate": "tool_call", "toolCallId": "t1", "title": "Edit notes", "kind": "edit", "status": "pending"}}},
    {"request": "session/request_permission", "await_response": true, "params": {
      "sessionId": "driver-session",
      "toolCall": {"toolCallId": "t1", "title": "Edit notes", "kind": "edit"},
      "options": [{"optionId": "no", "name": "Reject", "kind": "reject_once"},
                  {"optionId": "yes", "name": "Allow", "kind": "allow_once"}]}},
    {"notify": "session/update", "params": {"sessionId": "driver-session", "update": {
      "sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": " world"}}}},
    {"respond_to": "p", "result": {"stopReason": "end_turn"}}
  ]
}
]=])

execute_process(
  COMMAND "${DRIVER}" --product claude-code --workspace "${WORK}/workspace" --initial-prompt "You are Ada."
          --prompt "Hi" --permission-kind allow_once --clean-env --env "CLAUDE_CONFIG_DIR=${WORK}/config"
          --timeout-ms 20000 -- "${AGENT}" "${WORK}/scenario.json" "${WORK}/received.jsonl"
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 50)
message(STATUS "driver output:\n${output}${errors}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "acp_driver exited with ${status}")
endif()

foreach(expected
    [=[{"type":"start","ok":true,"sessionId":"driver-session"}]=]
    [=[{"type":"reply","delta":"Hello","done":false}]=]
    [=["kind":"tool_call","toolCallId":"t1"]=]
    [=["optionId":"yes","kind":"allow_once","fallback":false}]=]
    [=[{"type":"reply","delta":"","done":true}]=]
    [=[{"type":"outcome","ok":true}]=])
  string(FIND "${output}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "missing from the driver's output: ${expected}")
  endif()
endforeach()

file(READ "${WORK}/received.jsonl" received)
foreach(expected
    [=["method":"session/set_config_option"]=]
    [=["optionId":"yes","outcome":"selected"]=]
    [=[You are Ada.\n\n# Agent Workspace]=])
  string(FIND "${received}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the agent did not receive: ${expected}\n${received}")
  endif()
endforeach()
if(NOT EXISTS "${WORK}/workspace/CLAUDE.md")
  message(FATAL_ERROR "no instruction file in the workspace")
endif()
