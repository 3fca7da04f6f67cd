// Interface types of the records exchanged with the core. Generated; do not edit.

// domain/agents/agent_types
export type AgentProvider = "anthropic" | "openai" | "xai";

// domain/agents/agent_types
export type AgentProductName = "claude-code" | "codex" | "grok-build";

// domain/agents/agent_types
export type AgentProduct = {
  name: AgentProductName;
  version?: string | null;
};

// domain/agents/agent_types
export type AgentProtocol = "acp" | "mcp" | "direct-api";

// domain/agents/agent_types
export type AgentAuthMethod = "subscription" | "api-key";

// domain/agents/agent_types
export type AgentLlm = {
  name: string;
  version: string;
};

// domain/agents/agent_types
export type AgentType = {
  provider: AgentProvider;
  product?: AgentProduct | null;
  protocol: AgentProtocol;
  llm: AgentLlm;
};

// domain/agents/agent_types
export type AgentMember = {
  id: string;
  name: string;
  agentType: AgentType;
  authMethod?: AgentAuthMethod | null;
};

// domain/model_configuration/supported_model_configurations
export type SupportedModelConfigurations = {
  agentProduct: AgentProductName;
  model: string;
  reasoning: string | null;
  speed: string | null;
};

// domain/meeting/meeting
export type MeetingStatus = "forming" | "active" | "blocked" | "closed";

// domain/meeting/meeting
export type MeetingMemberStatus = "preparing" | "available" | "joined" | "session-failed" | "installation-failed";

// domain/meeting/meeting
export type MeetingMemberErrorCode = "AUTH_REQUIRED" | "INSTALLATION_FAILED" | "SESSION_FAILED" | "PREPARATION_FAILED" | "MODEL_SELECTION_FAILED";

// domain/meeting/meeting
export type TranscriptEntryType = "host-message" | "member-reply" | "system-message" | "interrupt";

// domain/meeting/meeting
export type TranscriptEntrySpeakerType = "host" | "meeting-member" | "system";

// domain/meeting/meeting
export type MeetingMember = {
  id: string;
  meetingId: string;
  agentMemberId: string;
  agentMember: AgentMember;
  modelConfiguration: SupportedModelConfigurations;
  agentSessionId?: string | null;
  status: MeetingMemberStatus;
  errorCode?: MeetingMemberErrorCode | null;
  errorMessage?: string | null;
  joinedAt?: string | null;
  updatedAt?: string | null;
};

// domain/meeting/meeting
export type Meeting = {
  id: string;
  title: string;
  subject?: string | null;
  status: MeetingStatus;
  members: Array<MeetingMember>;
  createdAt: string;
  updatedAt?: string | null;
};

// domain/contracts/new_meeting_model_configuration_selection
export type NewMeetingModelConfigurationSelection = {
  agentMemberId: string;
  modelConfiguration: SupportedModelConfigurations;
};

// domain/contracts/added_meeting_file
export type AddedMeetingFile = {
  name: string;
  relativePath: string;
};

// domain/contracts/common_skills
export type CommonSkill = {
  name: string;
  description: string;
  filename: string;
  content: string;
};

// domain/contracts/common_skills
export type CommonSkillError = {
  code: string;
  message: string;
  filename?: string;
};

// domain/contracts/common_skills
export type CommonSkillsUnavailableReason = "not-implemented";

// domain/contracts/common_skills
export type CommonSkillsResult =
  | { status: "success"; skills: Array<CommonSkill> }
  | { status: "cancelled" }
  | { status: "unavailable"; reason: CommonSkillsUnavailableReason }
  | { status: "failure"; error: CommonSkillError };

// domain/contracts/agent_meeting_member_name_and_product
export type AgentMeetingMemberNameAndProduct = {
  name: string;
  agentProduct: AgentProductName;
};

// domain/contracts/meeting_member_status_payload
export type ModelSelectionFailedStatusTag = "session-failed";

// domain/contracts/meeting_member_status_payload
export type ModelSelectionFailedErrorCode = "MODEL_SELECTION_FAILED";

// domain/contracts/meeting_member_status_payload
export type OtherMeetingMemberErrorCode = "AUTH_REQUIRED" | "INSTALLATION_FAILED" | "SESSION_FAILED" | "PREPARATION_FAILED";

// domain/contracts/meeting_member_status_payload
export type ModelSelectionFailedStatus = {
  meetingId: string;
  memberId: string;
  agentSessionId: string | null;
  joinedAt?: string;
  updatedAt: string;
  agentMemberName: string;
  status: ModelSelectionFailedStatusTag;
  errorCode: ModelSelectionFailedErrorCode;
  errorMessage: string;
  modelConfiguration: SupportedModelConfigurations;
};

// domain/contracts/meeting_member_status_payload
export type MeetingMemberStatusPayload =
  | ModelSelectionFailedStatus
  | { meetingId: string; memberId: string; agentSessionId: string | null; joinedAt?: string; updatedAt: string; status: MeetingMemberStatus; errorCode?: OtherMeetingMemberErrorCode; errorMessage?: string };

// domain/contracts/database_status
export type DatabasePhase = "opening" | "migration";

// domain/contracts/database_status
export type DatabaseStatus = {
  initialized: boolean;
  phase?: DatabasePhase;
};

// agent_installation_contracts/installation_model
export type AgentInstallationState = "missing" | "installing" | "installed" | "auth-required" | "available" | "degraded" | "failed" | "repairing";

// agent_client/permissions/permission_types
export type JsonValue = unknown;

// agent_client/permissions/permission_types
export type AcpRequestId = string | number;

// agent_client/permissions/permission_types
export type PermissionOption = {
  optionId: string;
  name: string;
  kind: string;
};

// agent_client/permissions/permission_types
export type PermissionToolCall = {
  toolCallId: string;
  title?: string | null;
  kind?: JsonValue | null;
  status?: JsonValue | null;
  content?: JsonValue | null;
  locations?: JsonValue | null;
  rawInput?: JsonValue | null;
};

// agent_client/permissions/permission_types
export type PermissionRequestStatus = "pending";

// agent_client/permissions/permission_types
export type PendingPermissionRequest = {
  acpRequestId: AcpRequestId;
  agentSessionId: string;
  toolCall: PermissionToolCall;
  options: Array<PermissionOption>;
  meetingId?: string | null;
  meetingMemberId?: string | null;
  agentMemberName?: string | null;
  agentProvider?: string | null;
  agentProductName?: string | null;
  id: string;
  status: PermissionRequestStatus;
};

// agent_client/permissions/permission_types
export type PermissionResolutionStatus = "selected" | "rejected" | "cancelled" | "failed";

// agent_client/permissions/permission_types
export type PermissionResolution = {
  id: string;
  status: PermissionResolutionStatus;
  meetingId?: string | null;
  meetingMemberId?: string | null;
  agentMemberName?: string | null;
  agentProvider?: string | null;
  agentProductName?: string | null;
  agentSessionId?: string | null;
  selectedOptionId?: string | null;
  selectedOptionName?: string | null;
  selectedOptionKind?: string | null;
  toolTitle?: string | null;
  reason?: string | null;
};

// agent_client/permissions/agent_question_types
export type PendingAgentQuestion = {
  id: string;
  agentSessionId: string;
  message: string;
  requestedSchema: JsonValue;
  meetingId: string | null;
  meetingMemberId: string | null;
  agentMemberName: string | null;
};

// agent_client/permissions/agent_question_types
export type AgentQuestionResolution = {
  id: string;
};

// agent_client/permissions/agent_question_types
export type AgentQuestionAction = "accept" | "decline";

// meeting_transcript_persistence/contracts/records
export type SavedMeetingStatus = "active" | "inactive";

// meeting_transcript_persistence/contracts/records
export type SavedTranscriptEntryStatus = "complete" | "failed" | "interrupted";

// meeting_transcript_persistence/contracts/records
export type SavedMeetingSummary = {
  meetingId: number;
  title: string;
  startedAt: string;
  status: SavedMeetingStatus;
};

// meeting_transcript_persistence/contracts/records
export type SavedMeetingMember = {
  meetingMemberId: number;
  name: string;
  agentProduct: AgentProductName;
  provider: AgentProvider;
  model?: string;
};

// meeting_transcript_persistence/contracts/records
export type SavedMeetingDetail = {
  meetingId: number;
  title: string;
  startedAt: string;
  status: SavedMeetingStatus;
  sharedDirectories: Array<string>;
  savedMeetingMembers: Array<SavedMeetingMember>;
};

// meeting_transcript_persistence/contracts/records
export type SavedTranscriptEntry = {
  model?: string;
  reasoning?: string;
  speed?: string;
  id: number;
  meetingId: number;
  meetingMemberId?: number;
  entryType: TranscriptEntryType;
  speakerType: TranscriptEntrySpeakerType;
  content: string;
  status: SavedTranscriptEntryStatus;
  startedAt: string;
  createdAt: string;
};

// meeting_transcript_persistence/contracts/records
export type HistoryQueryResult<T> =
  | { status: "success"; data: T }
  | { status: "invalid-request" }
  | { status: "not-found" }
  | { status: "unavailable" }
  | { status: "unexpected-failure" };

// meeting_transcript_persistence/contracts/records
export type DeleteMeetingResult = {
  status: "success" | "invalid-request" | "not-found" | "unavailable" | "unexpected-failure";
};

// meeting_transcript_persistence/contracts/records
export type RenameMeetingResult =
  | { status: "success"; title: string }
  | { status: "invalid-request" }
  | { status: "not-found" }
  | { status: "unavailable" }
  | { status: "unexpected-failure" };

// meeting_transcript_persistence/contracts/records
export type SelectedModelConfiguration = {
  meetingMemberId: number;
  agentMeetingMemberId: number;
  modelConfiguration: SupportedModelConfigurations;
};

// meeting_transcript_persistence/contracts/records
export type GetSelectedModelConfigurationsResult =
  | { status: "success"; selections: Array<SelectedModelConfiguration> }
  | { status: "meeting-not-found" }
  | { status: "unavailable" }
  | { status: "persistence-failure" };

// meeting_transcript_persistence/contracts/records
export type ActiveMeetingPersistenceErrorReason = "write-failed" | "reply-member-not-found";

// meeting_transcript_persistence/contracts/records
export type ActiveMeetingPersistenceState =
  | { status: "available" }
  | { status: "error"; reason: ActiveMeetingPersistenceErrorReason };

// meeting_transcript_persistence/contracts/records
export type ActiveMeetingPersistenceError = {
  meetingId: string;
  reason: ActiveMeetingPersistenceErrorReason;
};

// meeting_transcript_persistence/contracts/records
export type SupportedModelConfigurationOptions = {
  agentProduct: AgentProductName;
  configurations: Array<SupportedModelConfigurations>;
  defaultConfiguration: SupportedModelConfigurations;
};

// app/commands/renderer_diagnostics
export type RendererDiagnosticSource = "react-uncaught" | "window-error" | "unhandled-rejection";

// app/commands/renderer_diagnostics
export type RendererLifecycleEvent = "navigation-home" | "navigation-new" | "navigation-saved" | "navigation-application-exit" | "exit-confirmation-ready" | "exit-cancelled" | "meeting-close-started" | "meeting-close-completed" | "meeting-close-failed" | "workspace-mounted" | "workspace-unmounted" | "permission-requested" | "permission-resolved" | "permission-allow-once-clicked" | "permission-allow-always-clicked" | "permission-reject-once-clicked" | "permission-reject-always-clicked" | "permission-option-clicked" | "permission-response-started" | "permission-response-completed" | "permission-response-failed" | "member-status" | "discussion-chunk" | "discussion-failed";

// app/commands/renderer_diagnostics
export type RendererBreadcrumb = {
  sequence: number;
  elapsedMs: number;
  count: number;
  event: RendererLifecycleEvent;
};

// app/commands/renderer_diagnostics
export type RendererDiagnostic = {
  source: RendererDiagnosticSource;
  errorType: string;
  summary: string;
  stack: Array<string>;
  componentStack: Array<string>;
  breadcrumbs: Array<RendererBreadcrumb>;
};
