// JSON forms of the native records that the pages receive.

export interface UserSummary {
  id: number;
  name: string;
  email: string;
  store_transcripts: boolean;
}

export interface Team {
  id: number;
  name: string;
  owner_id: number;
}

export interface Membership {
  role: string;
  status: string;
  monthly_usage_limit_seconds: number | null;
  can_manage_team: boolean;
  can_manage_billing: boolean;
  can_transcribe: boolean;
}

export interface Plan {
  tier: string;
  on_pro: boolean;
  pro_renews_at: string | null;
  pro_on_grace_period: boolean;
  pro_ends_at: string | null;
  credit_balance_cents?: number | null;
  payg_grace_active: boolean;
}

export interface Usage {
  free_seconds_used_this_month: number;
  free_seconds_allowance: number;
  remaining_free_seconds: number;
  member_monthly_limit_seconds: number | null;
  member_seconds_used_this_month: number;
  member_remaining_seconds: number | null;
}

export interface Account {
  user: UserSummary;
  team: Team | null;
  membership: Membership | null;
  plan: Plan;
  usage: Usage;
}

export type LoginOutcome =
  { kind: "account"; account: Account } | { kind: "two_factor_required"; challenge: string; methods: string[] };

export interface OAuthStartResponse {
  authorization_url: string;
  flow_id: string;
  expires_in: number;
}

export interface Settings {
  api_base_url: string;
  record_hotkey: string;
  input_device: string | null;
  autostart: boolean;
  last_email: string | null;
  model: string;
}

export interface SettingsPatch {
  api_base_url?: string;
  record_hotkey?: string;
  input_device?: string | null;
  autostart?: boolean;
  model?: string;
}

export interface InputDeviceInfo {
  name: string;
  is_default: boolean;
  default_sample_rate: number;
  channels: number;
}

export interface UpdateInfo {
  current_version: string;
  available: boolean;
  latest_version: string | null;
  download_url: string | null;
}

export type ToastLevel = "info" | "success" | "error";

// The lower-case names the native side writes for its enumerations.
export type RecorderState = "idle" | "armed" | "recording" | "encoding" | "uploading" | "injecting" | "paused";
export type ErrorKind = "auth" | "quota" | "network" | "server" | "client" | "audio" | "injector";
export type InjectorKind = "direct";

export interface ToastMessage {
  id: number;
  level: ToastLevel;
  title: string;
  body: string;
  duration_ms: number;
}

export type StateOutput =
  | { event: "transition"; state: RecorderState }
  | {
      event: "transcription_done";
      text: string;
      chars: number;
      seconds: number;
      tier: string;
      remaining_free_seconds: number;
      balance_cents: number;
      session_id: string;
      injector: InjectorKind;
    }
  | {
      event: "error";
      kind: ErrorKind;
      reason?: string;
      message: string;
      actionable_url: string | null;
    };
