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
export type CommonSkillsUnavailableReason = "not-in-this-build" | "not-implemented";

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

// discussion/discussion_payload
export type MessageDeliveryStatus = "queued" | "delivering";

// discussion/discussion_payload
export type MessageChunkPayload = {
  responseId?: string;
  delivery?: MessageDeliveryStatus;
  modelConfiguration: SupportedModelConfigurations;
  meetingId: string;
  memberId: string;
  memberName: string;
  delta: string;
  done: boolean;
};

// discussion/discussion_payload
export type MessageErrorPayload = {
  responseId?: string;
  meetingId: string;
  memberId?: string;
  code: string;
  message: string;
};

// discussion/activity/discussion_activity
export type DiscussionActivityUpdate =
  | { type: "started" }
  | { type: "thought"; delta: string }
  | { type: "toolCall"; toolCallId: string; title: string; kind: string; status: string; input: string | null; output: string | null }
  | { type: "completed" }
  | { type: "interrupted" }
  | { type: "failed" };

// discussion/activity/discussion_activity
export type DiscussionActivity = {
  meetingId: string;
  memberId: string;
  responseId: string;
  sequence: number;
  update: DiscussionActivityUpdate;
};

// agent_installation/installation/ipc
export type AgentInstallationStatusPayload = {
  agentProduct: AgentProductName;
  state: AgentInstallationState;
  installedPath?: string;
  error?: string;
};

// agent_installation/installation/ipc
export type AgentInstallationRequest = {
  agentProduct: AgentProductName;
  consent: boolean;
};

// agent_installation/installation/provider_service
export type ProviderStatus = {
  provider: AgentProvider;
  state: AgentInstallationState;
  installedPath?: string | null;
  diagnostic?: string | null;
  nextAction?: string | null;
  authMethod?: AgentAuthMethod | null;
};

// agent_installation/installation/provider_service
export type ProviderAvailability = {
  provider: AgentProvider;
  available: boolean;
};

// agent_installation/installation/provider_service
export type ProviderAuthState = "logged-in" | "logged-out" | "expired" | "unavailable" | "provider-error";

// agent_installation/installation/provider_service
export type ProviderAuthStatus = {
  provider: AgentProvider;
  state: ProviderAuthState;
  message?: string | null;
};

// application_update/commands
export type AvailableUpdate = {
  version: string;
  releaseNotesUrl: string | null;
};

// application_update/commands
export type UpdateErrorCode = "invalidRequest" | "invalidResponse" | "unauthorized" | "unavailable" | "downloadFailed" | "verificationFailed" | "installationFailed";

// application_update/commands
export type UpdateError = {
  code: UpdateErrorCode;
};

// application_update/commands
export type UpdateStatus =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "current" }
  | { status: "available"; update: AvailableUpdate }
  | { status: "downloading"; update: AvailableUpdate; percent: number | null }
  | { status: "ready"; update: AvailableUpdate }
  /** Replacing the installed app after the Host confirmed the restart. */
  | { status: "installing"; update: AvailableUpdate }
  | { status: "failed"; error: UpdateError; update: AvailableUpdate | null };

// application_update/commands
/** Payload emitted when the update status or download progress changes. */
export type UpdateStatusEvent = {
  state: UpdateStatus;
};

// application_update/commands
export type UpdateCommandError = "invalidAction";

// app/shell/application_exit
export type ApplicationExitAction = "close" | "quit";

// main/preferences
export type ThemeSource = "light" | "dark" | "system";

// app/commands/error
export type CommandError = {
  message: string;
};

// app/commands/shared_directory_sandbox
export type SharedDirectoryConfiguration = {
  directories: Array<string>;
  appliesOnNextMeeting: boolean;
};

// app/commands/events
export type GrokDeviceLoginPromptEvent = {
  verificationUrl: string;
  userCode: string;
};

// app/commands/events
export type ApplicationExitRequested = ApplicationExitAction;

// app/commands/events
export type ApplicationUpdateEvent = UpdateStatusEvent;

// app/commands/events
export type MeetingMemberStatusEvent = MeetingMemberStatusPayload;

// app/commands/events
export type DiscussionChunkEvent = MessageChunkPayload;

// app/commands/events
export type DiscussionErrorEvent = MessageErrorPayload;

// app/commands/events
export type DiscussionActivityEvent = DiscussionActivity;

// app/commands/events
export type PermissionRequestEvent = PendingPermissionRequest;

// app/commands/events
export type PermissionResolutionEvent = PermissionResolution;

// app/commands/events
export type AgentQuestionEvent = PendingAgentQuestion;

// app/commands/events
export type AgentQuestionResolutionEvent = AgentQuestionResolution;

// app/commands/events
export type PersistenceErrorEvent = ActiveMeetingPersistenceError;
