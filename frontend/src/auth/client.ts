/** An answer of the sign-in client: data, or an error with the backend's code and message. */
export type AuthResult<T> = { data: T; error: null } | { data: null; error: { code?: string; message?: string; status?: number } };

export interface AuthSession {
  session: { token: string; userId: string; expiresAt: string };
  user: { id: string; name: string; email: string; image?: string | null };
}

export interface LinkedAccount {
  id: string;
  providerId: string;
  accountId: string;
}

/**
 * What the front end asks of the cloud's sign-in service: one-time codes by
 * mail, the session, the short-lived cloud token, sign-out, the user's
 * linked accounts and the organisation updates of the settings sections.
 */
export interface AuthClient {
  emailOtp: {
    sendVerificationOtp(input: { email: string; type: "sign-in" }): Promise<AuthResult<{ success: boolean }>>;
  };
  signIn: {
    emailOtp(input: { email: string; otp: string }): Promise<AuthResult<{ token: string }>>;
  };
  getSession(): Promise<AuthResult<AuthSession | null>>;
  convex: {
    token(input?: { fetchOptions?: { throw?: boolean } }): Promise<AuthResult<{ token: string }>>;
  };
  signOut(): Promise<AuthResult<{ success: boolean }>>;
  listAccounts(): Promise<AuthResult<LinkedAccount[]>>;
  unlinkAccount(input: { providerId: string; accountId?: string }): Promise<AuthResult<{ status: boolean }>>;
  updateUser(input: { name?: string; image?: string | null }): Promise<AuthResult<{ status: boolean }>>;
  organization: {
    update(input: { data: { name?: string; logo?: string }; organizationId: string }): Promise<AuthResult<unknown>>;
    setActive(input: { organizationId: string | null }): Promise<AuthResult<unknown>>;
  };
}
