select aaaaaaaa \ bbbbbbbb \ cccccccc from t
