// One wrapper per native command the pages call through this module; each
// sends its arguments under the command's keys and rejects with the native
// error text.
import { invoke, type Channel } from "../shell";
import type {
  Account,
  InputDeviceInfo,
  LoginOutcome,
  OAuthStartResponse,
  Settings,
  SettingsPatch,
  ToastLevel,
  ToastMessage,
  UpdateInfo,
} from "./types";

export const login = (email: string, password: string) => invoke<LoginOutcome>("login", { email, password });

export const verifyTwoFactor = (email: string, challenge: string, method: string, code: string) =>
  invoke<Account>("verify_two_factor", { email, challenge, method, code });

export const register = (email: string, password: string, name: string) =>
  invoke<Account>("register", { email, password, name });

export const oauthStart = (provider: string) => invoke<OAuthStartResponse>("oauth_start", { provider });

export const oauthExchange = (code: string) => invoke<Account>("oauth_exchange", { code });

export const peekPendingOauthCode = () => invoke<string | null>("peek_pending_oauth_code");

export const oauthCancel = () => invoke<null>("oauth_cancel");

export const logout = () => invoke<null>("logout");

export const getAccount = () => invoke<Account | null>("get_account");

export const refreshAccount = () => invoke<Account>("refresh_account");

export const getSettings = () => invoke<Settings>("get_settings");

export const updateSettings = (patch: SettingsPatch) => invoke<Settings>("update_settings", { patch });

export const listInputDevices = () => invoke<InputDeviceInfo[]>("list_input_devices");

export const startRecording = () => invoke<null>("start_recording");

export const stopRecording = () => invoke<null>("stop_recording");

export const cancelRecording = () => invoke<null>("cancel_recording");

export const openLogsFolder = () => invoke<null>("open_logs_folder");

export const validateHotkey = (chord: string) => invoke<null>("validate_hotkey", { chord });

export const getLatestTranscript = () => invoke<string | null>("get_latest_transcript");

export const checkForUpdate = () => invoke<UpdateInfo>("check_for_update");

export interface ShowToastArgs {
  level: ToastLevel;
  title: string;
  body: string;
  durationMs?: number;
}

export const showToast = (args: ShowToastArgs) => invoke<null>("show_toast", { ...args });

export const getLatestToast = () => invoke<ToastMessage | null>("get_latest_toast");

export const subscribeLevels = (channel: Channel<number | null>) => invoke<null>("subscribe_levels", { channel });

export const unsubscribeLevels = () => invoke<null>("unsubscribe_levels");
