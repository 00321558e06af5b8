-- Accounts, sessions and one-time codes of the auth server, and the app's tables.
CREATE SCHEMA IF NOT EXISTS auth;

CREATE TABLE auth.users (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  email text NOT NULL UNIQUE,
  encrypted_password text,
  email_confirmed_at timestamptz,
  confirmation_sent_at timestamptz,
  recovery_sent_at timestamptz,
  last_sign_in_at timestamptz,
  raw_user_meta_data jsonb NOT NULL DEFAULT '{}',
  raw_app_meta_data jsonb NOT NULL DEFAULT '{}',
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL
);

CREATE TABLE auth.identities (
  provider text NOT NULL,
  provider_id text NOT NULL,
  user_id uuid NOT NULL REFERENCES auth.users(id) ON DELETE CASCADE,
  identity_data jsonb NOT NULL DEFAULT '{}',
  created_at timestamptz NOT NULL,
  PRIMARY KEY (provider, provider_id)
);
CREATE INDEX ON auth.identities (user_id);

CREATE TABLE auth.sessions (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  user_id uuid NOT NULL REFERENCES auth.users(id) ON DELETE CASCADE,
  created_at timestamptz NOT NULL
);
CREATE INDEX ON auth.sessions (user_id);

-- Only hashes of refresh tokens are kept; a rotated token's successor is derived from it.
CREATE TABLE auth.refresh_tokens (
  token_hash text PRIMARY KEY,
  session_id uuid NOT NULL REFERENCES auth.sessions(id) ON DELETE CASCADE,
  user_id uuid NOT NULL,
  revoked_at timestamptz,
  created_at timestamptz NOT NULL
);
CREATE INDEX ON auth.refresh_tokens (session_id);

-- A sign-in in progress: PKCE challenge, browser state, and the code handed out once it succeeded.
CREATE TABLE auth.flow_states (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  user_id uuid REFERENCES auth.users(id) ON DELETE CASCADE,
  kind text NOT NULL,
  provider text,
  code_challenge text,
  oauth_state_hash text UNIQUE,
  nonce text,
  redirect_to text NOT NULL,
  auth_code_hash text UNIQUE,
  auth_code_issued_at timestamptz,
  created_at timestamptz NOT NULL,
  used_at timestamptz
);

CREATE TABLE auth.one_time_tokens (
  token_hash text PRIMARY KEY,
  user_id uuid NOT NULL REFERENCES auth.users(id) ON DELETE CASCADE,
  kind text NOT NULL CHECK (kind IN ('signup', 'recovery')),
  flow_state_id uuid REFERENCES auth.flow_states(id) ON DELETE SET NULL,
  created_at timestamptz NOT NULL,
  used_at timestamptz
);
CREATE INDEX ON auth.one_time_tokens (user_id, kind);

CREATE TABLE auth.rate_limits (
  bucket text NOT NULL,
  key text NOT NULL,
  window_start timestamptz NOT NULL,
  hits integer NOT NULL,
  PRIMARY KEY (bucket, key)
);

-- The auth user as the protocol shows it.
CREATE FUNCTION auth.user_json(u auth.users) RETURNS jsonb LANGUAGE sql STABLE AS $$
  SELECT jsonb_build_object(
    'id', u.id,
    'aud', 'authenticated',
    'role', 'authenticated',
    'email', u.email,
    'phone', '',
    'email_confirmed_at', u.email_confirmed_at,
    'confirmed_at', u.email_confirmed_at,
    'confirmation_sent_at', u.confirmation_sent_at,
    'recovery_sent_at', u.recovery_sent_at,
    'last_sign_in_at', u.last_sign_in_at,
    'app_metadata', u.raw_app_meta_data,
    'user_metadata', u.raw_user_meta_data,
    'identities', coalesce((SELECT jsonb_agg(jsonb_build_object(
        'id', i.provider_id, 'identity_id', i.provider || ':' || i.provider_id,
        'user_id', i.user_id, 'provider', i.provider,
        'identity_data', i.identity_data, 'created_at', i.created_at))
      FROM auth.identities i WHERE i.user_id = u.id), '[]'::jsonb),
    'created_at', u.created_at,
    'updated_at', u.updated_at,
    'is_anonymous', false)
$$;

CREATE TABLE public.users (
  id uuid PRIMARY KEY REFERENCES auth.users(id) ON DELETE CASCADE,
  name text,
  email text,
  picture text,
  provider text,
  verified boolean NOT NULL DEFAULT false,
  preferred_language text NOT NULL DEFAULT 'auto',
  role text NOT NULL DEFAULT 'user',
  created_at timestamptz NOT NULL DEFAULT now(),
  style_settings jsonb NOT NULL DEFAULT '{"isEnabled":false,"stylesByCategory":{"Casual Messaging":"Default","Work Messaging":"Default","Email Clients":"Default","All Other Apps":"Default"}}',
  hot_key_settings jsonb NOT NULL DEFAULT '{"dictationShortcut":"ctrl_right"}',
  launch_at_login boolean NOT NULL DEFAULT false,
  accessibility_granted boolean NOT NULL DEFAULT false,
  lifetime jsonb NOT NULL DEFAULT '{"totalSeconds":0,"totalWords":0,"savedSeconds":0}',
  signup_platform text
);

-- Client-made ids; created_at is the client's own (local, offset-free) time and comes back as sent.
CREATE TABLE public.dictionary (
  id uuid PRIMARY KEY,
  user_id uuid NOT NULL REFERENCES public.users(id) ON DELETE CASCADE,
  word text NOT NULL DEFAULT '',
  replacement text,
  is_replacement boolean NOT NULL DEFAULT false,
  is_starred boolean NOT NULL DEFAULT false,
  is_shared boolean NOT NULL DEFAULT false,
  created_at timestamp NOT NULL DEFAULT localtimestamp
);
CREATE INDEX ON public.dictionary (user_id);

CREATE TABLE public.snippets (
  id uuid PRIMARY KEY,
  user_id uuid NOT NULL REFERENCES public.users(id) ON DELETE CASCADE,
  trigger text NOT NULL DEFAULT '',
  expansion text NOT NULL DEFAULT '',
  created_at timestamp NOT NULL DEFAULT localtimestamp
);
CREATE INDEX ON public.snippets (user_id);

CREATE TABLE public.app_config (
  key text PRIMARY KEY,
  value text
);
