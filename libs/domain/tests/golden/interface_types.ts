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
